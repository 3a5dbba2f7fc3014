/*
 * Checks two pieces of presence logic that need no services. PresenceResolver maps a set of
 * signals to a state, and some of its cases are checked at compile time. CallRule tracks how long
 * the microphone has run without a break and decides whether that makes a call. The CallRule tests
 * give it wall-clock moments counted in seconds from a fixed start.
 */
#include "BumpCore/callrule.h"
#include "BumpCore/presenceresolver.h"
#include "support/virtualtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zelko;
using zelko::test::utc;

// resolve can be used in constant expressions, so the compiler itself checks these two cases.
static_assert(PresenceResolver::resolve({true, true, 0, false}) == PresenceState::away);
static_assert(PresenceResolver::resolve({}) == PresenceState::online);

TEST(PresenceResolver, FirstRuleThatHoldsDecides)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        // __LINE__ lets a failing row report where it is written.
        int line;
        PresenceSignals signals;
        PresenceState expected;
    };
    // Fields are read by position. The first flag gives away over everything; otherwise the second
    // gives call; otherwise a number of 300 or more gives away; otherwise the last flag gives
    // focus; else online. NaN fails the 300 comparison and -5 is below it, so neither leads to
    // away.
    const Row rows[] = {
        {__LINE__, {false, false, 0, false}, PresenceState::online},
        {__LINE__, {true, true, 0, false}, PresenceState::away},
        {__LINE__, {true, false, 0, true}, PresenceState::away},
        {__LINE__, {false, true, 1000, false}, PresenceState::call},
        {__LINE__, {false, true, 0, true}, PresenceState::call},
        {__LINE__, {false, false, 299.9, true}, PresenceState::focus},
        {__LINE__, {false, false, 299.9, false}, PresenceState::online},
        {__LINE__, {false, false, 300, false}, PresenceState::away},
        {__LINE__, {false, false, 300, true}, PresenceState::away},
        {__LINE__, {false, false, inf, false}, PresenceState::away},
        {__LINE__, {false, false, nan, false}, PresenceState::online},
        {__LINE__, {false, false, nan, true}, PresenceState::focus},
        {__LINE__, {false, false, -5, false}, PresenceState::online},
    };
    for (const auto &row : rows)
        EXPECT_EQ(PresenceResolver::resolve(row.signals), row.expected)
            << "row at line " << row.line;
}

namespace {

const WallTime t0 = utc(2024, 3, 1, 9, 0, 0);

WallTime at(double s)
{
    // duration_cast truncates any part of s finer than one tick of the wall clock's duration.
    return t0 + std::chrono::duration_cast<WallTime::duration>(seconds(s));
}

// An empty optional: no frontmost app is known.
const std::optional<QString> noApp;

} // namespace

TEST(CallRule, FreshRuleIsNeverInACall)
{
    const CallRule rule;
    EXPECT_EQ(rule.micRunningSince(), std::nullopt);
    // With no microphone run recorded, the rule reports no call even an hour later.
    EXPECT_FALSE(rule.inCall(true, QStringLiteral("com.apple.FaceTime"), at(3600)));
    EXPECT_FALSE(rule.inCall(false, noApp, at(0)));
}

TEST(CallRule, MicrophoneMustRunTwentySecondsWithoutABreak)
{
    CallRule rule;
    // Updating again while the microphone runs keeps the start of the run at 0 s.
    rule.update(true, at(0));
    rule.update(true, at(5));
    EXPECT_EQ(rule.micRunningSince(), at(0));
    EXPECT_FALSE(rule.inCall(true, noApp, at(19.9)));
    // At 20 s into the run, the first argument is enough for a call; at 19.9 s it is not.
    EXPECT_TRUE(rule.inCall(true, noApp, at(20)));
    EXPECT_FALSE(rule.inCall(false, noApp, at(20))) << "microphone alone is not a call";

    // A break starts the count again from the new run.
    rule.update(false, at(25));
    EXPECT_EQ(rule.micRunningSince(), std::nullopt);
    EXPECT_FALSE(rule.inCall(true, noApp, at(25)));
    rule.update(true, at(30));
    // The new run counts from 30 s, so the call is reached at 50 s.
    EXPECT_EQ(rule.micRunningSince(), at(30));
    EXPECT_FALSE(rule.inCall(true, noApp, at(49.9)));
    EXPECT_TRUE(rule.inCall(true, noApp, at(50)));
}

TEST(CallRule, ConferencingAppFrontmostAfterTheHold)
{
    CallRule rule;
    rule.update(true, at(0));
    const auto inCallWith = [&](std::optional<QString> app) {
        // The run started at 0 s and the question is asked at 60 s with the first argument false,
        // so only the app can make it a call.
        return rule.inCall(false, app, at(60));
    };

    for (const char *app :
         {"us.zoom.xos", "com.microsoft.teams2", "com.microsoft.teams", "com.apple.FaceTime",
          "com.tinyspeck.slackmacgap", "com.hnc.Discord", "com.webex.meetingmanager",
          "com.cisco.webexmeetingsapp", "com.around.desktop", "com.tuple.app", "com.google.meet"})
        EXPECT_TRUE(inCallWith(QString::fromLatin1(app))) << app;

    // Matching is exact: a changed case, a space before or after, or an empty string does not
    // count.
    for (const char *app : {"org.mozilla.firefox", "com.google.Chrome", "com.microsoft.Teams",
                            "com.apple.facetime", "US.ZOOM.XOS", " com.apple.FaceTime",
                            "com.apple.FaceTime ", ""})
        EXPECT_FALSE(inCallWith(QString::fromLatin1(app))) << '"' << app << '"';
    EXPECT_FALSE(inCallWith(std::nullopt));

    // The app counts only once the microphone has run long enough.
    EXPECT_FALSE(rule.inCall(false, QStringLiteral("us.zoom.xos"), at(19)));
}
