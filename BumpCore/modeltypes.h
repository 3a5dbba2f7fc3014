#pragma once

#include "BumpCore/json.h"

#include <QString>
#include <QUrl>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace zelko {

/// A person's presence. The raw values are the wire values.
enum class PresenceState { online, focus, call, away };

inline constexpr std::array<PresenceState, 4> allPresenceStates{
    PresenceState::online, PresenceState::focus, PresenceState::call, PresenceState::away};

/// "online", "focus", "call", "away".
QString rawValue(PresenceState state);
/// The state for one of the four exact, case-sensitive raw values; none for anything else.
std::optional<PresenceState> presenceStateFromRawValue(const QString &raw);
/// The display word: "online", "focus", "in a call", "away".
QString word(PresenceState state);

template<>
struct JsonDecoder<PresenceState> {
    static PresenceState decode(const Json &json);
    static PresenceState decode(JsonTape::Value json);
};

/// The strength of a bump.
enum class BumpTier : int { one = 1, two = 2, three = 3 };
std::optional<BumpTier> bumpTierFromRawValue(int raw);
constexpr int rawValue(BumpTier tier)
{
    return static_cast<int>(tier);
}

/// What a bump did.
enum class SendOutcome { sent, sentQuietly, held };
/// The case name, "sent", "sentQuietly" or "held": how an outcome is reported as text.
QString caseName(SendOutcome outcome);

/// Short events announced by a bubble beside a face.
enum class InlineEvent { sent, sentQuietly, held, bumpedYou, arrived, missed, joined, addedYou };

/// A friend as the notch shows them.
class Friend {
public:
    Friend(QString id, QString username, QString displayName, PresenceState state,
           bool hasUnackedBump, std::optional<QUrl> photoURL);

    /// The backend's user id; fixed for the life of the value.
    const QString &id() const { return m_id; }

    QString username;
    QString displayName;
    PresenceState state;
    bool hasUnackedBump;
    std::optional<QUrl> photoURL;

    /// The first characters of the first two words of the display name, upper-cased; empty
    /// when the name has no words.
    QString initials() const;
    /// The first word of the display name lower-cased, or the whole name when it has none.
    QString shortName() const;

    /// Equal when all six fields are: texts up to canonical equivalence, addresses as URLs.
    friend bool operator==(const Friend &a, const Friend &b);

private:
    QString m_id;
};

size_t qHash(const Friend &f, size_t seed = 0);

/// Five friends for design-time previews; nothing at run time reads them.
std::vector<Friend> sampleFriends();

} // namespace zelko

template<>
struct std::hash<zelko::Friend> {
    size_t operator()(const zelko::Friend &f) const { return zelko::qHash(f); }
};
