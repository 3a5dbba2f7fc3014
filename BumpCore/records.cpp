/*
 * Decodes the backend's answers into plain records and formats a few of them for display. Every
 * fromJson builds its record in one brace initialiser from an object reader, so a missing required
 * key stops decoding by throwing, while absent optional keys become empty optionals. The friend,
 * me and inbox records also decode from a JsonTape::Value. Their field lists live once in
 * templates over the source type, so the two overloads read the same keys. BumpStatus maps to and
 * from its raw strings through rawValue, which the reverse lookup and the JSON decoder both reuse.
 */
#include "BumpCore/records.h"

#include "BumpCore/text.h"

namespace zelko {

QString rawValue(BumpStatus status)
{
    switch (status) {
    case BumpStatus::delivered:
        return QStringLiteral("delivered");
    case BumpStatus::held:
        return QStringLiteral("held");
    case BumpStatus::expired:
        return QStringLiteral("expired");
    }
    // Every enumerator returns above; only a value outside the enum reaches this point.
    Q_UNREACHABLE();
}

std::optional<BumpStatus> bumpStatusFromRawValue(const QString &raw)
{
    // The reverse lookup tries each status through rawValue, so a new status must be added to this
    // list as well as to the switch. An unknown string such as "lost" gives none.
    for (const auto status : {BumpStatus::delivered, BumpStatus::held, BumpStatus::expired}) {
        if (raw == rawValue(status))
            return status;
    }
    return std::nullopt;
}

BumpStatus JsonDecoder<BumpStatus>::decode(const Json &json)
{
    const auto raw = JsonDecoder<QString>::decode(json);
    if (const auto status = bumpStatusFromRawValue(raw))
        return *status;
    // An unknown string is reported as corrupted data with the text in the message, for example
    // not a bump status: "sent".
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        QStringLiteral("not a bump status: \"%1\"").arg(raw));
}

namespace {

// Each record reads the tree and a tape by the same code.

template<typename Source>
FriendRecord friendRecord(const Source &json)
{
    // The reader's type depends on Source, so its member templates need the template keyword
    // below.
    const BasicJsonObjectReader<Source> r(json);
    // The values follow FriendRecord's field order (id, username, displayName, photoUrl, state,
    // hasUnackedBump). Reordering either side changes which key fills which field.
    return {r.template required<QString>("id"),        r.template required<QString>("username"),
            r.template required<QString>("displayName"), r.template optional<QString>("photoUrl"),
            r.template required<PresenceState>("state"), r.template required<bool>("hasUnackedBump")};
}

template<typename Source>
MeRecord meRecord(const Source &json)
{
    const BasicJsonObjectReader<Source> r(json);
    // The id is read from "_id", unlike the friend and inbox records, which use "id".
    return {r.template required<QString>("_id"), r.template required<QString>("username"),
            r.template required<QString>("displayName"), r.template optional<QString>("photoUrl")};
}

template<typename Source>
InboxBump inboxBump(const Source &json)
{
    const BasicJsonObjectReader<Source> r(json);
    return {r.template required<QString>("id"), r.template required<QString>("from"),
            r.template required<double>("tier"), r.template required<bool>("silent"),
            r.template required<double>("deliveredAt")};
}

} // namespace

FriendRecord FriendRecord::fromJson(const Json &json)
{
    return friendRecord(json);
}

FriendRecord FriendRecord::fromJson(JsonTape::Value json)
{
    return friendRecord(json);
}

Friend FriendRecord::asFriend() const
{
    // A photoUrl that fails parseURL leaves the friend without a photo; the record itself still
    // decodes.
    return Friend(id, username, displayName, state, hasUnackedBump,
                  photoUrl ? text::parseURL(*photoUrl) : std::nullopt);
}

MeRecord MeRecord::fromJson(const Json &json)
{
    return meRecord(json);
}

MeRecord MeRecord::fromJson(JsonTape::Value json)
{
    return meRecord(json);
}

QString MeRecord::initial() const
{
    // Falls back from the display name to the username to "?", then upper-cases with full
    // mappings. For example, an empty display name and username "ßam" give "SS".
    QString first = text::initial(displayName);
    if (first.isEmpty())
        first = text::initial(username);
    if (first.isEmpty())
        first = QStringLiteral("?");
    return text::upper(first);
}

std::optional<QUrl> MeRecord::photoURL() const
{
    return photoUrl ? text::parseURL(*photoUrl) : std::nullopt;
}

InboxBump InboxBump::fromJson(const Json &json)
{
    return inboxBump(json);
}

InboxBump InboxBump::fromJson(JsonTape::Value json)
{
    return inboxBump(json);
}

SentBump SentBump::fromJson(const Json &json)
{
    // The status goes through JsonDecoder<BumpStatus>, so an unknown status string fails the whole
    // record.
    const JsonObjectReader r(json);
    return {r.required<QString>("id"), r.required<QString>("to"), r.required<BumpStatus>("status"),
            r.required<double>("tier"), r.required<double>("createdAt")};
}

SendResult SendResult::fromJson(const Json &json)
{
    const JsonObjectReader r(json);
    return {r.required<BumpStatus>("status"), r.required<QString>("id"), r.optional<bool>("silent")};
}

HeartbeatResult HeartbeatResult::fromJson(const Json &json)
{
    const JsonObjectReader r(json);
    return {r.required<PresenceState>("effective")};
}

InviteCreated InviteCreated::fromJson(const Json &json)
{
    const JsonObjectReader r(json);
    return {r.required<QString>("token"), r.required<double>("expiresAt")};
}

PublicUser PublicUser::fromJson(const Json &json)
{
    const JsonObjectReader r(json);
    return {r.required<QString>("id"), r.required<QString>("username"),
            r.required<QString>("displayName")};
}

RedeemResult RedeemResult::fromJson(const Json &json)
{
    const JsonObjectReader r(json);
    // Only "ok" is required; the inviter under "friend" decodes as a nested PublicUser, whose
    // three keys are all required when it is present.
    return {r.required<bool>("ok"), r.optional<QString>("reason"), r.optional<bool>("alreadyFriends"),
            r.optional<PublicUser>("friend")};
}

QString RedeemResult::failureCopy(const std::optional<QString> &reason,
                                  const std::optional<QString> &inviter)
{
    // An inviter "sam" is addressed as "@sam"; with no inviter the text says "them".
    const QString addressee = inviter ? QLatin1Char('@') + *inviter : QStringLiteral("them");
    QString wrong = QStringLiteral("that code doesn't look right");
    // No reason, and any reason not matched below, both give this generic text.
    if (!reason)
        return wrong;
    if (*reason == u"used")
        return QStringLiteral("this invite was already used. ask %1 for a new one").arg(addressee);
    // "expired" and "revoked" share one message.
    if (*reason == u"expired" || *reason == u"revoked")
        return QStringLiteral("this invite expired. ask %1 for a new one").arg(addressee);
    if (*reason == u"self")
        return QStringLiteral("that's your own invite \U0001F605");
    return wrong;
}

UsernameAvailability UsernameAvailability::fromJson(const Json &json)
{
    const JsonObjectReader r(json);
    return {r.required<bool>("available"), r.optional<QString>("reason")};
}

} // namespace zelko
