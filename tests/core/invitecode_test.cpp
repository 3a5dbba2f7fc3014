#include "BumpCore/invitecode.h"

#include <gtest/gtest.h>

using namespace zelko;

namespace {
std::optional<QString> code(const char *s)
{
    return QString::fromUtf8(s);
}
} // namespace

TEST(InviteCode, Normalize)
{
    struct Row {
        const char *input;
        std::optional<QString> expected;
    };
    const Row rows[] = {
        { "abcd-efgh", code("ABCD-EFGH") },
        { "ABCDEFGH", code("ABCD-EFGH") },
        { " ab cd ef gh ", code("ABCD-EFGH") },
        { "abcd\u2013efgh", code("ABCD-EFGH") },
        { "abcd.efgh!\n", code("ABCD-EFGH") },
        { "ABCD-EFG", std::nullopt },
        { "ABCD-EFGHJ", std::nullopt },
        { "ABCD-EF0H", std::nullopt },
        { "ABCD-EFIH", std::nullopt },
        { "ABCD-EFOH", std::nullopt },
        { "abcd-ef1h", std::nullopt },
        { "\u00C4BCD-EFGH", std::nullopt },
        { "A\u0308BCD-EFGH", std::nullopt }, // decomposed Ä is one character, not A
        { "\u0410BCD-EFGH", std::nullopt }, // Cyrillic A
        { "abcdef\u00DF", code("ABCD-EFSS") },
        { "", std::nullopt },
        { "\U0001F600ABCD-EFGH", code("ABCD-EFGH") },
    };
    for (const auto &row : rows)
        EXPECT_EQ(InviteCode::normalize(QString::fromUtf8(row.input)), row.expected) << row.input;
}

struct LinkRow {
    const char *link;
    std::optional<QString> expected;
};

// Links whose scheme and host are written in lower case: a QUrl and the text agree on them.
const LinkRow lowerCaseLinks[] = {
    { "zelko://invite/abcd-efgh", code("ABCD-EFGH") },
    { "zelko://invite", std::nullopt },
    { "zelko://invite/i/ABCD-EFGH", std::nullopt },
    { "zelko://other/i/ABCD-EFGH", code("ABCD-EFGH") },
    { "https://zelko.test/i/ABCD-EFGH", code("ABCD-EFGH") },
    { "https://anything.test/x/i/abcdefgh/more", code("ABCD-EFGH") },
    { "https://zelko.test/i", std::nullopt },
    { "https://zelko.test/i/", std::nullopt },
    { "https://zelko.test/invite/ABCD-EFGH", std::nullopt },
    { "https://zelko.test/i/ABCD%20EFGH", code("ABCD-EFGH") },
    { "https://zelko.test/i/nope/i/ABCD-EFGH", std::nullopt },
};

TEST(InviteCode, FromURL)
{
    for (const auto &row : lowerCaseLinks)
        EXPECT_EQ(InviteCode::from(QUrl(QString::fromUtf8(row.link))), row.expected) << row.link;
}

TEST(InviteCode, FromLinkTextComparesSchemeAndHostAsWritten)
{
    for (const auto &row : lowerCaseLinks)
        EXPECT_EQ(InviteCode::fromLinkText(QString::fromUtf8(row.link)), row.expected) << row.link;

    const LinkRow rows[] = {
        // Not the application's form: the web form finds no "i" segment.
        { "zelko://INVITE/ABCD-EFGH", std::nullopt },
        { "ZELKO://invite/ABCD-EFGH", std::nullopt },
        { "Zelko://Invite/ABCD-EFGH", std::nullopt },
        // Not the application's form, so the web form finds the code after "i".
        { "zelko://Invite/i/ABCD-EFGH", code("ABCD-EFGH") },
        { "ZELKO://invite/i/abcd-efgh", code("ABCD-EFGH") },
        // User information and a port are not part of the host.
        { "zelko://someone@invite:99/abcd-efgh", code("ABCD-EFGH") },
        { "zelko://invite?x=1", std::nullopt },
        { "zelko:invite/ABCD-EFGH", std::nullopt },
        // Text that does not parse as a URL carries no code.
        { "zelko://invite/ABCD EFGH", std::nullopt },
        { "ABCD-EFGH", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto &row : rows)
        EXPECT_EQ(InviteCode::fromLinkText(QString::fromUtf8(row.link)), row.expected) << row.link;
}

TEST(InviteCode, FromPasteboardString)
{
    EXPECT_EQ(InviteCode::fromPasteboardString(std::nullopt), std::nullopt);
    EXPECT_EQ(InviteCode::fromPasteboardString(QStringLiteral("ABCD - EFGH ")), code("ABCD-EFGH"));
    EXPECT_EQ(InviteCode::fromPasteboardString(QStringLiteral("ABCD -- EFGH ")), std::nullopt);
    // Counted in user-perceived characters: 12 with two flag emoji of two scalars each.
    EXPECT_EQ(InviteCode::fromPasteboardString(
                  QString::fromUtf8("\U0001F1E9\U0001F1EAABCDEFGH\U0001F1EB\U0001F1F7  ")),
        code("ABCD-EFGH"));
}

TEST(InviteCode, LandingURL)
{
    const auto landing = [](const char *site) {
        return InviteCode::landingURL(QStringLiteral("ABCD-EFGH"), QUrl(QString::fromUtf8(site)))
            .toString();
    };
    EXPECT_EQ(landing("https://zelko.test"), u"https://zelko.test/i/ABCD-EFGH");
    EXPECT_EQ(landing("https://zelko.test/"), u"https://zelko.test/i/ABCD-EFGH");
    EXPECT_EQ(landing("https://zelko.test/app/"), u"https://zelko.test/app/i/ABCD-EFGH");
    EXPECT_EQ(landing("https://zelko.test/app"), u"https://zelko.test/app/i/ABCD-EFGH");
    // The token goes in unchanged; what a path cannot hold is percent-encoded.
    EXPECT_EQ(
        InviteCode::landingURL(QStringLiteral("a b?c"), QUrl(QStringLiteral("https://zelko.test")))
            .toString(QUrl::FullyEncoded),
        u"https://zelko.test/i/a%20b%3Fc");
}
