// The four input rules, the cleaning of the username field and its availability line.
#include "onboardingtestsupport.h"

#include "BumpCore/autherror.h"

#include <gtest/gtest.h>

namespace zelko::test {
namespace {

QString u(const char *s)
{
    return QString::fromUtf8(s);
}

TEST(OnboardingValidation, UsernameCleaning)
{
    const std::vector<std::pair<const char *, const char *>> cases = {
        { "Bob Smith", "bobsmith" }, { "bob!", "bob" }, { "josé", "josé" },
        // A decomposed é keeps its accent: a letter is judged with its combining marks.
        { "jose\xcc\x81", "jose\xcc\x81" }, { "Ünïcode_1.x", "ünïcode_1.x" },
        { "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd", "\xd0\xb8\xd0\xb2\xd0\xb0\xd0\xbd" }, // Иван
        { "\xd9\xa1\xd9\xa2\xd9\xa3", "\xd9\xa1\xd9\xa2\xd9\xa3" }, // Arabic-Indic digits
        { "\xc2\xbd", "\xc2\xbd" }, // ½ is a number
        { "a\tb\xe3\x80\x80"
          "c-d@e",
            "abcde" },
        { "\xf0\x9f\x98\x80"
          "bob",
            "bob" }, // emoji are neither letters nor numbers
    };
    for (const auto &[typed, kept] : cases) {
        EXPECT_EQ(OnboardingModel::cleanedUsername(u(typed)), u(kept)) << typed;
    }
}

TEST(OnboardingValidation, UsernameForm)
{
    const std::vector<std::pair<const char *, bool>> cases = {
        { "ab", false },
        { "abc", true },
        { "a_b.9", true },
        { "abcdefghijklmnopqrst", true }, // 20
        { "abcdefghijklmnopqrstu", false }, // 21
        { "josé", false },
        { "Bob", false },
        { "bob\n", false }, // the anchors match the whole text, not before a final line break
        { "bo b", false },
        { "\xd9\xa1\xd9\xa2\xd9\xa3", false },
        { "", false },
    };
    for (const auto &[name, valid] : cases) {
        EXPECT_EQ(OnboardingModel::usernameValid(u(name)), valid) << name;
    }
}

TEST(OnboardingValidation, PasswordCountsCharactersAsSeen)
{
    const QString grin = u("\xf0\x9f\x98\x80");
    const QString family
        = u("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7");
    const std::vector<std::pair<QString, bool>> cases = {
        { u("1234567"), false }, { u("12345678"), true }, { grin.repeated(8), true },
        { grin.repeated(7), false }, // 14 UTF-16 units, but 7 characters
        { family.repeated(7), false }, { family.repeated(8), true },
        { u("e\xcc\x81").repeated(7), false }, // é written as two scalars is one character
    };
    for (const auto &[password, enough] : cases) {
        EXPECT_EQ(OnboardingModel::passwordLongEnough(password), enough) << password.toStdString();
    }
}

TEST(OnboardingValidation, EmailPlausibility)
{
    const std::vector<std::pair<const char *, bool>> cases = {
        { "a@b.c", true },
        { "bob@example.com", true },
        { "a@b..c", true },
        { "ü@ö.ß", true },
        { "a@bc", false },
        { "a@b.", false },
        { "a@.c", false },
        { "@b.c", false },
        { "a b@c.d", false },
        { " a@b.c", false },
        { "a@b.c ", false },
        { "a@b@c.d", false },
        { "a@b.c\n", false }, // a final line break is white space, not an end
        { "a@b\tc.d", false },
        { "a@b\xc2\xa0.c", false }, // no-break space
        { "a@b.c\xe2\x80\xa8", false }, // line separator
        { "a\xe3\x80\x80@b.c", false }, // ideographic space
        { "a@b.c\xc2\x85", false }, // next line
        { "a\xe2\x80\x8b@b.c", true }, // a zero-width space is not white space
        { "", false },
    };
    for (const auto &[email, plausible] : cases) {
        EXPECT_EQ(OnboardingModel::emailPlausible(u(email)), plausible) << email;
    }
}

TEST(OnboardingValidation, CodeAcceptance)
{
    EXPECT_TRUE(OnboardingModel::codeAccepted(u("abcd-efgh")));
    EXPECT_TRUE(OnboardingModel::codeAccepted(u("ABCDEFGH")));
    EXPECT_FALSE(OnboardingModel::codeAccepted(u("ABCD-EFG")));
    EXPECT_FALSE(OnboardingModel::codeAccepted(u("ABCD-EFG0")));
}

TEST(OnboardingCodeField, StoresWhatIsTypedUpperCased)
{
    ModelFixture f;
    auto &m = *f.model;
    QSignalSpy changes(&m, &OnboardingModel::codeChanged);
    m.typeCode(u("abcd-e"));
    EXPECT_EQ(m.code(), u("ABCD-E"));
    m.typeCode(u("ABCD-e"));
    EXPECT_EQ(changes.count(), 1) << "an equal upper-cased text is no change";
}

/// Types into the username field as the screen does: write the text, then clean it.
void type(OnboardingModel &m, const char *text)
{
    m.setUsername(u(text));
    m.setUsername();
}

TEST(OnboardingAvailability, ChecksOncePausedForAWhile)
{
    ModelFixture f;
    auto &m = *f.model;
    type(m, "Bob Smith");
    EXPECT_EQ(m.username(), u("bobsmith"));
    f.time.advanceSeconds(0.34);
    EXPECT_TRUE(f.fake.usernameAvailable.calls.empty());
    f.time.advanceSeconds(0.01);
    ASSERT_EQ(f.fake.usernameAvailable.calls.size(), 1u);
    EXPECT_EQ(std::get<0>(f.fake.usernameAvailable.calls[0]), u("bobsmith"));
    f.fake.usernameAvailable.resolve(UsernameAvailability { true, {} });
    EXPECT_EQ(m.hint(), u("@bobsmith is yours \u2713"));
}

TEST(OnboardingAvailability, TwoChangesInQuickSuccessionMakeOneRequest)
{
    ModelFixture f;
    auto &m = *f.model;
    type(m, "bob");
    f.time.advanceSeconds(0.2);
    type(m, "bobb");
    f.time.advanceSeconds(0.34);
    EXPECT_TRUE(f.fake.usernameAvailable.calls.empty());
    f.time.advanceSeconds(0.01);
    ASSERT_EQ(f.fake.usernameAvailable.calls.size(), 1u);
    EXPECT_EQ(std::get<0>(f.fake.usernameAvailable.calls[0]), u("bobb"));
    f.time.advanceSeconds(5);
    EXPECT_EQ(f.fake.usernameAvailable.calls.size(), 1u);
    EXPECT_EQ(f.time.pendingCount(), 0u);
}

TEST(OnboardingAvailability, OnlyWellFormedNamesAreLookedUp)
{
    const std::vector<const char *> unchecked
        = { "bo", "josé", "abcdefghijklmnopqrstu", "", "!!!" };
    for (const char *name : unchecked) {
        ModelFixture f;
        auto &m = *f.model;
        m.setHint(u("old"));
        type(m, name);
        EXPECT_EQ(m.hint(), std::nullopt) << name;
        f.time.advanceSeconds(1);
        EXPECT_TRUE(f.fake.usernameAvailable.calls.empty()) << name;
    }

    // The third character starts a check; a change to an invalid name cancels it.
    ModelFixture f;
    auto &m = *f.model;
    type(m, "bo");
    type(m, "bob");
    type(m, "bob!");
    EXPECT_EQ(m.username(), u("bob"));
    f.time.advanceSeconds(0.35);
    EXPECT_EQ(f.fake.usernameAvailable.calls.size(), 1u);
    f.fake.usernameAvailable.calls.clear();
    type(m, "bobé");
    f.time.advanceSeconds(1);
    EXPECT_TRUE(f.fake.usernameAvailable.calls.empty());
}

TEST(OnboardingAvailability, AnswersThatNoLongerFitAreDropped)
{
    ModelFixture f;
    auto &m = *f.model;
    type(m, "bob");
    f.time.advanceSeconds(0.35);
    type(m, "bobb");
    f.time.advanceSeconds(0.35);
    ASSERT_EQ(f.fake.usernameAvailable.pendingCount(), 2u);
    f.fake.usernameAvailable.resolve(UsernameAvailability { true, {} }); // for bob
    EXPECT_EQ(m.hint(), std::nullopt);
    f.fake.usernameAvailable.resolve(UsernameAvailability { false, u("taken") }); // for bobb
    EXPECT_EQ(m.hint(), u("that @username is taken"));

    // An answer whose check was cancelled still fits once the field shows its name again.
    type(m, "carl");
    f.time.advanceSeconds(0.35);
    type(m, "carlo");
    type(m, "carl");
    f.fake.usernameAvailable.resolve(UsernameAvailability { true, {} });
    EXPECT_EQ(m.hint(), u("@carl is yours \u2713"));
}

TEST(OnboardingAvailability, FailuresAreSilent)
{
    ModelFixture f;
    auto &m = *f.model;
    type(m, "bob");
    f.time.advanceSeconds(0.35);
    f.fake.usernameAvailable.fail(AuthError::network());
    EXPECT_EQ(m.hint(), std::nullopt);
    EXPECT_EQ(m.error(), std::nullopt);
    f.time.advanceSeconds(5);
    EXPECT_EQ(f.fake.usernameAvailable.calls.size(), 1u) << "no retry";
}

TEST(OnboardingAvailability, AReleasedModelIsNotLookedUpFor)
{
    ModelFixture f;
    type(*f.model, "bob");
    f.model.reset();
    f.time.advanceSeconds(1);
    EXPECT_TRUE(f.fake.usernameAvailable.calls.empty());

    // An answer arriving after the model went changes nothing and does not crash.
    ModelFixture g;
    type(*g.model, "bob");
    g.time.advanceSeconds(0.35);
    g.model.reset();
    g.fake.usernameAvailable.resolve(UsernameAvailability { true, {} });
}

TEST(OnboardingAvailability, TheFieldReportingItsOwnCleaningGivesOneCheck)
{
    // A field that mirrors the model reports the cleaned text as one more change.
    ModelFixture f;
    auto &m = *f.model;
    QObject::connect(&m, &OnboardingModel::usernameChanged, &m, [&m] { m.setUsername(); });
    type(m, "Bob");
    EXPECT_EQ(m.username(), u("bob"));
    f.time.advanceSeconds(1);
    EXPECT_EQ(f.fake.usernameAvailable.calls.size(), 1u);
}

} // namespace
} // namespace zelko::test
