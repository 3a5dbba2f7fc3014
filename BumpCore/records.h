#pragma once

// The records in which the backend answers. Each decodes strictly from JSON with
// `fromJson` (see JsonObjectReader for the rules) and compares field by field.

#include "BumpCore/json.h"
#include "BumpCore/modeltypes.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace zelko {

/// Where a sent bump stands.
enum class BumpStatus { delivered, held, expired };
QString rawValue(BumpStatus status);
std::optional<BumpStatus> bumpStatusFromRawValue(const QString &raw);

template<>
struct JsonDecoder<BumpStatus> {
    static BumpStatus decode(const Json &json);
};

/// One element of `friends:list`.
struct FriendRecord {
    QString id;
    QString username;
    QString displayName;
    std::optional<QString> photoUrl;
    PresenceState state = PresenceState::away;
    bool hasUnackedBump = false;

    static FriendRecord fromJson(const Json &json);
    static FriendRecord fromJson(JsonTape::Value json);
    /// The friend as the notch shows them; `photoURL` is `photoUrl` when it parses as a URL.
    Friend asFriend() const;
    bool operator==(const FriendRecord &) const = default;
};

/// The signed-in user, the result of `auth:me`; its id comes under the key "_id".
struct MeRecord {
    QString id;
    QString username;
    QString displayName;
    std::optional<QString> photoUrl;

    static MeRecord fromJson(const Json &json);
    static MeRecord fromJson(JsonTape::Value json);
    /// One upper-cased initial: of the display name, else of the username, else "?".
    QString initial() const;
    std::optional<QUrl> photoURL() const;
    bool operator==(const MeRecord &) const = default;
};

/// A received bump not yet acknowledged, one element of `bumps:inbox`.
struct InboxBump {
    QString id;
    QString from;
    double tier = 0;
    bool silent = false;
    double deliveredAt = 0;

    static InboxBump fromJson(const Json &json);
    static InboxBump fromJson(JsonTape::Value json);
    bool operator==(const InboxBump &) const = default;
};

/// A bump the user sent, one element of `bumps:sent`.
struct SentBump {
    QString id;
    QString to;
    BumpStatus status = BumpStatus::delivered;
    double tier = 0;
    double createdAt = 0;

    static SentBump fromJson(const Json &json);
    bool operator==(const SentBump &) const = default;
};

/// The result of `bumps:send`.
struct SendResult {
    BumpStatus status = BumpStatus::delivered;
    QString id;
    std::optional<bool> silent;

    static SendResult fromJson(const Json &json);
    bool operator==(const SendResult &) const = default;
};

/// The result of `presence:heartbeat`.
struct HeartbeatResult {
    PresenceState effective = PresenceState::away;

    static HeartbeatResult fromJson(const Json &json);
    bool operator==(const HeartbeatResult &) const = default;
};

/// The result of `invites:create`.
struct InviteCreated {
    QString token;
    double expiresAt = 0;

    static InviteCreated fromJson(const Json &json);
    bool operator==(const InviteCreated &) const = default;
};

/// Another user as the backend shows them.
struct PublicUser {
    QString id;
    QString username;
    QString displayName;

    static PublicUser fromJson(const Json &json);
    bool operator==(const PublicUser &) const = default;
};

/// The result of `invites:redeem`. The inviter comes under the JSON key "friend".
struct RedeemResult {
    bool ok = false;
    std::optional<QString> reason;
    std::optional<bool> alreadyFriends;
    std::optional<PublicUser> friendUser;

    static RedeemResult fromJson(const Json &json);
    /// The text shown for a refused invitation. `inviter` is a username without "@".
    static QString failureCopy(const std::optional<QString> &reason,
                               const std::optional<QString> &inviter);
    bool operator==(const RedeemResult &) const = default;
};

/// The first value of `users:isUsernameAvailable`.
struct UsernameAvailability {
    bool available = false;
    std::optional<QString> reason;

    static UsernameAvailability fromJson(const Json &json);
    bool operator==(const UsernameAvailability &) const = default;
};

} // namespace zelko
