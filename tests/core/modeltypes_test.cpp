/*
 * Tests the value types behind friends, presence and bumps. Friend's initials() and shortName()
 * are checked on names with spacing, case changes that lengthen text, emoji, combining marks and
 * invisible format characters, and its equality and hash on each field and on canonically
 * equivalent names. Raw-value conversions for presence, tier and outcome are checked both ways,
 * along with rejected inputs and JSON decoding.
 */
#include "BumpCore/modeltypes.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace zelko;

namespace {

// Only the display name varies: id, username, presence, unacked flag and missing photo stay fixed,
// so the checks see only the name's effect.
Friend named(const QString &displayName)
{
    return Friend(QStringLiteral("u1"), QStringLiteral("fox"), displayName, PresenceState::online, false,
                  std::nullopt);
}

} // namespace

TEST(Friend, InitialsAndShortName)
{
    struct Row {
        const char16_t *displayName;
        const char16_t *initials;
        const char16_t *shortName;
    };
    // Words split only on plain spaces, and initials come from at most two words: "blue fox tail"
    // gives "BF". Upper-casing may lengthen text, as "ßaker one" gives "SSO". shortName is the
    // first word in lower case, and the whole text when there is no word, as for "   ". A tab or
    // no-break space joins words, so "Blue\tFox" gives "B".
    const Row rows[] = {
        {u"blue fox tail", u"BF", u"blue"},
        {u"  quiet   river ", u"QR", u"quiet"},
        {u"solo", u"S", u"solo"},
        {u"\u00DFaker one", u"SSO", u"\u00DFaker"},
        {u"", u"", u""},
        {u"   ", u"", u"   "},
        {u"Blue\tFox", u"B", u"blue\tfox"},
        {u"\u00C9mile Zola", u"\u00C9Z", u"\u00E9mile"},
        // An emoji with a skin-tone modifier is one character; so is a letter with a combining accent.
        {u"\U0001F44B\U0001F3FD wave", u"\U0001F44B\U0001F3FDW", u"\U0001F44B\U0001F3FD"},
        {u"e\u0301lan vital", u"E\u0301V", u"e\u0301lan"},
        {u"Ana\u00A0Sousa", u"A", u"ana\u00A0sousa"},
    };
    for (const auto &row : rows) {
        const auto f = named(QString::fromUtf16(row.displayName));
        EXPECT_EQ(f.initials(), QString::fromUtf16(row.initials)) << f.displayName.toStdString();
        EXPECT_EQ(f.shortName(), QString::fromUtf16(row.shortName)) << f.displayName.toStdString();
    }
}

TEST(Friend, InitialsAreWholeCharactersThatShow)
{
    struct Row {
        const char16_t *displayName;
        const char16_t *initials;
    };
    // Bidirectional controls, zero-width characters and leading combining marks are dropped before
    // picking initials, while clusters such as emoji sequences, flags, Hangul jamo and Indic
    // consonant-vowel pairs stay whole.
    const Row rows[] = {
        // Bidirectional controls lead the name, or wrap it, or make a word of their own.
        { u"\u202Eana Nunes", u"AN" },
        { u"\u2066Ana Lima\u2069", u"AL" },
        { u"\u202E Nora Lee", u"NL" },
        // Zero-width space and joiner, a byte-order mark.
        { u"\u200Bzoe \u200Dkim", u"ZK" },
        { u"\uFEFFbob", u"B" },
        // A combining mark with nothing before it is skipped; so is a word made of one.
        { u"\u0301ana lima", u"AL" },
        { u"\u0301 lima", u"L" },
        { u"\u093F\u0930\u093E\u092E", u"\u0930\u093E" },
        // Emoji sequences are one character each.
        { u"\U0001F44D\U0001F3FD fan", u"\U0001F44D\U0001F3FDF" },
        { u"\U0001F468\u200D\U0001F469\u200D\U0001F467 home",
            u"\U0001F468\u200D\U0001F469\u200D\U0001F467H" },
        { u"\U0001F1EF\U0001F1F5 tokyo", u"\U0001F1EF\U0001F1F5T" },
        // Hangul syllables, precomposed or from conjoining jamo, and an Indic consonant with its
        // vowel sign.
        { u"\uD55C\uAD6D \uC0AC\uB78C", u"\uD55C\uC0AC" },
        { u"\u1112\u1161\u11AB x", u"\u1112\u1161\u11ABX" },
        { u"\u0915\u093F\u0930\u0923 \u0936\u0930\u094D\u092E\u093E", u"\u0915\u093F\u0936" },
        // Nothing that shows: no initials, as for an empty name.
        { u"\u202E\u200B \u2066\u2069", u"" },
    };
    for (const auto &row : rows) {
        const auto f = named(QString::fromUtf16(row.displayName));
        EXPECT_EQ(f.initials(), QString::fromUtf16(row.initials)) << f.displayName.toStdString();
    }
}

// Every field takes part in equality, and the hash must agree with it.
TEST(Friend, EqualityAndHashing)
{
    const auto base = Friend(QStringLiteral("u1"), QStringLiteral("fox"), QStringLiteral("Blue Fox"),
                             PresenceState::focus, false, QUrl(QStringLiteral("https://x.test/a.jpg")));
    auto same = base;
    EXPECT_EQ(base, same);
    EXPECT_EQ(qHash(base), qHash(same));

    auto unacked = base;
    unacked.hasUnackedBump = true;
    EXPECT_NE(base, unacked);

    auto noPhoto = base;
    noPhoto.photoURL = std::nullopt;
    EXPECT_NE(base, noPhoto);
    auto noPhoto2 = noPhoto;
    EXPECT_EQ(noPhoto, noPhoto2);

    // Canonically equivalent texts: precomposed é and e + combining acute.
    auto composed = base;
    // Names are compared after canonical normalization, so "Café" written either way gives equal
    // friends, equal hashes and one QSet entry.
    composed.displayName = QString::fromUtf16(u"Caf\u00E9");
    auto decomposed = base;
    decomposed.displayName = QString::fromUtf16(u"Cafe\u0301");
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(qHash(composed), qHash(decomposed));
    EXPECT_EQ(QSet<Friend>({composed, decomposed}).size(), 1);
}

TEST(PresenceState, RawValuesWordsAndDecoding)
{
    // The raw value "call" and its display word "in a call" are kept apart.
    EXPECT_EQ(rawValue(PresenceState::call), u"call");
    EXPECT_EQ(word(PresenceState::call), u"in a call");
    EXPECT_EQ(word(PresenceState::online), u"online");
    for (const auto state : allPresenceStates)
        EXPECT_EQ(presenceStateFromRawValue(rawValue(state)), state);
    // Decoding raw values is case-sensitive, and unknown words give no state.
    EXPECT_EQ(presenceStateFromRawValue(QStringLiteral("Online")), std::nullopt);
    EXPECT_EQ(presenceStateFromRawValue(QStringLiteral("busy")), std::nullopt);
    EXPECT_EQ(decodeJson<PresenceState>(Json("focus")), PresenceState::focus);
    // JSON decoding throws DecodingError for an unknown word and for a non-string value.
    EXPECT_THROW(decodeJson<PresenceState>(Json("busy")), DecodingError);
    EXPECT_THROW(decodeJson<PresenceState>(Json(1)), DecodingError);
}

TEST(BumpTierAndOutcome, RawValuesAndCaseNames)
{
    // Only raw tiers 1 to 3 map to a BumpTier; 0 and 4 give none.
    EXPECT_EQ(bumpTierFromRawValue(0), std::nullopt);
    EXPECT_EQ(bumpTierFromRawValue(4), std::nullopt);
    EXPECT_EQ(bumpTierFromRawValue(2), BumpTier::two);
    EXPECT_EQ(rawValue(BumpTier::three), 3);
    EXPECT_EQ(caseName(SendOutcome::sentQuietly), u"sentQuietly");
    EXPECT_EQ(caseName(SendOutcome::held), u"held");
}

TEST(SampleFriends, FiveWithDistinctIds)
{
    // The sample list has five friends, and each id differs from the rest.
    const auto friends = sampleFriends();
    ASSERT_EQ(friends.size(), 5u);
    QSet<QString> ids;
    for (const auto &f : friends)
        ids.insert(f.id());
    EXPECT_EQ(ids.size(), 5);
}
