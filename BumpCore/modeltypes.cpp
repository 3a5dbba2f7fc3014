/*
 * Gives presence states their wire text and display words, and decodes them from either a JSON
 * tree or a tape. It also turns raw bump tiers into their enum, names send outcomes, and gives
 * `Friend` its initials, short name, equality and hash. The equality compares the three text
 * fields through `text::canonicallyEqual`, and the hash feeds those same fields through
 * `text::canonicalHash`.
 */
#include "BumpCore/modeltypes.h"

#include "BumpCore/text.h"

#include <QHashFunctions>

namespace zelko {

QString rawValue(PresenceState state)
{
    switch (state) {
    case PresenceState::online:
        return QStringLiteral("online");
    case PresenceState::focus:
        return QStringLiteral("focus");
    case PresenceState::call:
        return QStringLiteral("call");
    case PresenceState::away:
        return QStringLiteral("away");
    }
    // Each of the four enumerators returns above, so only a value outside the enum gets here.
    Q_UNREACHABLE();
}

std::optional<PresenceState> presenceStateFromRawValue(const QString &raw)
{
    // A linear, exact and case-sensitive match against the four wire values: "Online" or " online"
    // gives none.
    for (const auto state : allPresenceStates) {
        if (raw == rawValue(state))
            return state;
    }
    return std::nullopt;
}

QString word(PresenceState state)
{
    // Only `call` reads differently on screen; the other three show their wire text.
    return state == PresenceState::call ? QStringLiteral("in a call") : rawValue(state);
}

namespace {

/// Compared as the UTF-8 it arrived in: a list of friends holds one state each, and no text
/// needs to be made for the known ones.
PresenceState presenceState(std::string_view utf8)
{
    // A view over the incoming bytes, so no QString is built for a value that matches a known
    // state.
    const QUtf8StringView raw(utf8.data(), qsizetype(utf8.size()));
    for (const auto state : allPresenceStates) {
        if (QAnyStringView::equal(raw, rawValue(state)))
            return state;
    }
    // An unknown state is corrupt data, not a missing one; the offending text is quoted in the
    // message.
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        QStringLiteral("not a presence state: \"%1\"").arg(raw.toString()));
}

} // namespace

PresenceState JsonDecoder<PresenceState>::decode(const Json &json)
{
    if (!json.is_string())
        JsonDecoder<QString>::decode(json); // throws the type mismatch
    // Taken by reference, so the tree's string is not copied.
    return presenceState(json.get_ref<const Json::string_t &>());
}

PresenceState JsonDecoder<PresenceState>::decode(JsonTape::Value json)
{
    if (!json.is_string())
        JsonDecoder<QString>::decode(json); // throws the type mismatch
    // Only a string with an escape needs resolving first; otherwise the raw bytes are already its
    // UTF-8 and are compared in place.
    if (json.hasEscapes())
        return presenceState(json.utf8());
    return presenceState(json.rawString());
}

std::optional<BumpTier> bumpTierFromRawValue(int raw)
{
    // Only 1, 2 and 3 have tiers; 0, 4 or a negative number gives none.
    if (raw < 1 || raw > 3)
        return std::nullopt;
    return static_cast<BumpTier>(raw);
}

QString caseName(SendOutcome outcome)
{
    switch (outcome) {
    case SendOutcome::sent:
        return QStringLiteral("sent");
    case SendOutcome::sentQuietly:
        return QStringLiteral("sentQuietly");
    case SendOutcome::held:
        return QStringLiteral("held");
    }
    Q_UNREACHABLE();
}

Friend::Friend(QString id, QString username_, QString displayName_, PresenceState state_,
               bool hasUnackedBump_, std::optional<QUrl> photoURL_)
    : username(std::move(username_)), displayName(std::move(displayName_)), state(state_),
      hasUnackedBump(hasUnackedBump_), photoURL(std::move(photoURL_)), m_id(std::move(id))
{
}

QString Friend::initials() const
{
    // A word made only of invisible characters is no word the user sees.
    QString out;
    // Counts initials actually added, so skipped words do not use up one of the two places: a name
    // of three words gives two initials.
    int taken = 0;
    for (const QString &word : text::words(displayName)) {
        const QString first = text::initial(word);
        if (first.isEmpty())
            continue;
        out += first;
        if (++taken == 2)
            break;
    }
    return text::upper(out);
}

QString Friend::shortName() const
{
    const auto names = text::words(displayName);
    // A name with no words, such as one of only spaces, is lower-cased whole.
    return text::lower(names.isEmpty() ? displayName : names.constFirst());
}

bool operator==(const Friend &a, const Friend &b)
{
    return text::canonicallyEqual(a.m_id, b.m_id) && text::canonicallyEqual(a.username, b.username)
           && text::canonicallyEqual(a.displayName, b.displayName) && a.state == b.state
           && a.hasUnackedBump == b.hasUnackedBump && a.photoURL == b.photoURL;
}

size_t qHash(const Friend &f, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, text::canonicalHash(f.id()));
    seed = combine(seed, text::canonicalHash(f.username));
    seed = combine(seed, text::canonicalHash(f.displayName));
    seed = combine(seed, static_cast<int>(f.state));
    seed = combine(seed, f.hasUnackedBump);
    // Whether a photo is present is mixed in before the URL, so an absent photo and a present one
    // hash apart.
    seed = combine(seed, f.photoURL.has_value());
    if (f.photoURL)
        seed = combine(seed, qHash(*f.photoURL));
    return seed;
}

std::vector<Friend> sampleFriends()
{
    // Builds each sample from UTF-8 literals with no photo.
    const auto make = [](const char *id, const char *username, const char *name, PresenceState state,
                         bool unacked) {
        return Friend(QString::fromUtf8(id), QString::fromUtf8(username), QString::fromUtf8(name),
                      state, unacked, std::nullopt);
    };
    return {
        make("sample-maya", "maya", "Maya Lin", PresenceState::online, false),
        make("sample-jonas", "jonas", "Jonas Berg", PresenceState::focus, true),
        make("sample-priya", "priya", "Priya Nair", PresenceState::call, false),
        make("sample-theo", "theo", "Theo", PresenceState::away, false),
        make("sample-ana", "ana.s", "Ana Sousa", PresenceState::online, false),
    };
}

} // namespace zelko
