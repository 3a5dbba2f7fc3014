// Sending bumps with coalescing and tiers, corrections, acknowledgements, invitations and
// removing friends.

#include "enginefixture.h"

#include <qcoro/qcorotask.h>

#include <cstdlib>
#include <string>
#include <variant>
#include <ctime>

using namespace zelko;
using namespace zelko::test;

// tier maps the number of clicks in one window to a level: -3, 0 and 1 give 1, two to four give 2,
// and five and twelve give 3. These checks run at compile time, so tier must be constexpr.
static_assert(BumpEngine::tier(-3) == 1 && BumpEngine::tier(0) == 1 && BumpEngine::tier(1) == 1);
static_assert(BumpEngine::tier(2) == 2 && BumpEngine::tier(4) == 2);
static_assert(BumpEngine::tier(5) == 3 && BumpEngine::tier(12) == 3);

namespace {

/// Sets the process's local time zone for one test and restores it afterwards.
class ScopedTimeZone {
public:
    // Saves the old TZ value and whether it was set at all, then calls tzset so the C library
    // rereads the zone.
    explicit ScopedTimeZone(const char *tz) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", tz);
        tzset();
    }
    ~ScopedTimeZone()
    {
        // A TZ that was unset is unset again rather than restored as an empty value, which the C
        // library can read differently.
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

// Builds a fake bumps:send answer. The silent field appears only when given, so the engine's
// handling of its absence is exercised too.
Json sendResult(const char *status, std::optional<bool> silent = std::nullopt)
{
    Json result = {{"status", status}, {"id", "sent1"}};
    if (silent)
        result["silent"] = *silent;
    return result;
}

/// One argument as text: an integer as 2, a floating-point number as 2.0, a text quoted.
std::string arg(const BackendArg &a)
{
    // A double prints with one decimal, so 2 and 2.0 tell an integer argument from a
    // floating-point one. Any other alternative prints as null.
    return std::visit(
        [](const auto &v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, QString>)
                return '"' + v.toStdString() + '"';
            else if constexpr (std::is_same_v<V, std::int64_t>)
                return std::to_string(v);
            else if constexpr (std::is_same_v<V, double>)
                return QString::number(v, 'f', 1).toStdString();
            else if constexpr (std::is_same_v<V, bool>)
                return v ? "true" : "false";
            else
                return "null";
        },
        a.value());
}

std::string arg(const ScriptedBackend::Call &call, const char *key)
{
    const auto found = call.args.find(QString::fromUtf8(key));
    // A missing key gives <absent>, so a test can see that an argument was left out.
    return found == call.args.end() ? "<absent>" : arg(found->second);
}

/// Every argument of a call, as "key=value" in key order.
std::string args(const ScriptedBackend::Call &call)
{
    std::string out;
    for (const auto &[key, value] : call.args)
        out += (out.empty() ? "" : " ") + key.toStdString() + '=' + arg(value);
    return out;
}

/// Runs a task to its end and gives what it returned or the text of what it threw.
template<typename T>
struct Outcome {
    // A void task stores std::monostate, so value tells success from failure for every T.
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::string error;
    bool done = false;
};

// The task capture returns is discarded, and tests read out right after calling it. It therefore
// serves only tasks that finish without suspending, such as those answered by a scripted response.
template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, Outcome<T> *out)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->value.emplace();
        } else {
            out->value = co_await std::move(task);
        }
    } catch (const std::exception &e) {
        // Only std::exception is caught; done still becomes true after a caught error.
        out->error = e.what();
    }
    out->done = true;
}

class BumpTest : public EngineTest {
protected:
    // UTC by default, so localHour equals the UTC hour of the wall clock: 14:30 UTC gives 14.
    ScopedTimeZone zone{"UTC"};
    const Friend ana = friendOf("ana", PresenceState::online);

    std::vector<ScriptedBackend::Call> sends() const { return backend.mutations(QStringLiteral("bumps:send")); }
    std::vector<ScriptedBackend::Call> acks() const { return backend.mutations(QStringLiteral("bumps:ack")); }

    QStringList ackArgs() const
    {
        QStringList ids;
        for (const auto &call : acks())
            ids << QString::fromStdString(args(call));
        return ids;
    }
};

} // namespace

TEST_F(BumpTest, PredictedOutcomeFollowsPresence)
{
    // Presence decides the predicted outcome: online is sent, focus and call are sent quietly, and
    // away is held. bump returns it before any backend call.
    const std::pair<PresenceState, SendOutcome> cases[] = {
        {PresenceState::online, SendOutcome::sent},
        {PresenceState::focus, SendOutcome::sentQuietly},
        {PresenceState::call, SendOutcome::sentQuietly},
        {PresenceState::away, SendOutcome::held},
    };
    for (const auto &[state, predicted] : cases)
        EXPECT_EQ(engine->bump(friendOf(rawValue(state).toStdString(), state)), predicted);
    EXPECT_TRUE(backend.calls().empty()) << "answered before anything is sent";
}

TEST_F(BumpTest, OneClickSendsTierOneTwoSecondsLater)
{
    startWithFriends(friendsJson({{"ana", "online"}}));
    backend.clearCalls();
    time.setWallTime(utc(2024, 3, 5, 14, 30));
    EXPECT_EQ(engine->bump(ana), SendOutcome::sent);
    EXPECT_EQ(engine->pendingClicks(QStringLiteral("ana")), 1);

    // Nothing is sent 1.999 s after the click. The response is scripted first, so the flush at
    // exactly 2 s resolves as delivered.
    time.advanceSeconds(1.999);
    EXPECT_TRUE(sends().empty());
    backend.respond(QStringLiteral("bumps:send"), [](const BackendArgs &) { return sendResult("delivered"); });
    time.advanceSeconds(0.001);
    ASSERT_EQ(sends().size(), 1u);
    // A single click flushes at tier 1, with 14 as the local hour of the flush.
    EXPECT_EQ(args(sends()[0]), R"(localHour=14 tier=1 to="ana")");
    EXPECT_EQ(engine->pendingClicks(QStringLiteral("ana")), 0);
    EXPECT_TRUE(take().isEmpty()) << "as predicted: no correction";
}

TEST_F(BumpTest, ClicksWithinTheWindowRaiseTheTierWithoutExtendingIt)
{
    // Pairs of click count and expected tier. Clicks are 150 ms apart and the window runs from the
    // first click. For 5 clicks, 600 ms pass, the test waits 1.4 s minus 1 ns with nothing sent,
    // and the final nanosecond flushes tier 3.
    const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 3}, {12, 3}};
    for (const auto &[clicks, tier] : cases) {
        SCOPED_TRACE(clicks);
        backend.clearCalls();
        engine->bump(ana);
        const auto step = std::chrono::milliseconds(150);
        for (int i = 1; i < clicks; ++i) {
            time.advance(step);
            engine->bump(ana);
        }
        EXPECT_EQ(engine->pendingClicks(QStringLiteral("ana")), clicks);
        time.advance(BumpEngine::coalesceWindow - step * (clicks - 1) - std::chrono::nanoseconds(1));
        EXPECT_TRUE(sends().empty());
        time.advance(std::chrono::nanoseconds(1));
        ASSERT_EQ(sends().size(), 1u) << "two seconds after the first click";
        EXPECT_EQ(arg(sends()[0], "tier"), std::to_string(tier));
        // Drops the unresolved send, so the next case starts with no pending backend calls.
        backend.pending().clear();
    }
}

TEST_F(BumpTest, ClickAfterTheWindowOpensANewOne)
{
    // Clicks at 0, 0.5 and 1.0 s close at 2.0 s with tier 2. The click at 2.5 s opens a new window
    // that flushes at 4.5 s with tier 1.
    for (int i = 0; i < 3; ++i) {
        engine->bump(ana);
        time.advanceSeconds(0.5);
    }
    time.advanceSeconds(1.0); // 2.5 s after the first click
    engine->bump(ana);
    ASSERT_EQ(sends().size(), 1u);
    EXPECT_EQ(engine->pendingClicks(QStringLiteral("ana")), 1);
    time.advanceSeconds(2);
    ASSERT_EQ(sends().size(), 2u);
    EXPECT_EQ(arg(sends()[0], "tier"), "2");
    EXPECT_EQ(arg(sends()[1], "tier"), "1");
}

TEST_F(BumpTest, WindowsOfDifferentFriendsAreIndependent)
{
    const Friend bo = friendOf("bo", PresenceState::focus);
    // ana's window runs from 0 to 2 s and bo's from 1 to 3 s, so each flushes on its own with its
    // own tier.
    engine->bump(ana);
    time.advanceSeconds(1);
    engine->bump(bo);
    engine->bump(bo);
    time.advanceSeconds(1);
    ASSERT_EQ(sends().size(), 1u);
    // No wall time is set in this test, and in UTC it gives local hour 0.
    EXPECT_EQ(args(sends()[0]), R"(localHour=0 tier=1 to="ana")");
    time.advanceSeconds(1);
    ASSERT_EQ(sends().size(), 2u);
    EXPECT_EQ(args(sends()[1]), R"(localHour=0 tier=2 to="bo")");
}

TEST_F(BumpTest, DifferingResultIsReportedAsACorrection)
{
    struct Case {
        PresenceState state;
        Json result;
        const char *reported; // null: no correction
    };
    // A correction is reported only when the result differs from the prediction. That happens when
    // held meets a predicted send, or when a delivery's silent flag disagrees. Focus predicts a
    // quiet send, so a delivery without silent is corrected to sent. Expired, and held for a
    // predicted hold, report nothing.
    const Case cases[] = {
        {PresenceState::call, sendResult("held"), "held"},
        {PresenceState::away, sendResult("delivered", true), "sentQuietly"},
        {PresenceState::online, sendResult("expired"), nullptr},
        {PresenceState::online, sendResult("delivered", false), nullptr},
        {PresenceState::focus, sendResult("delivered", true), nullptr},
        {PresenceState::focus, sendResult("delivered"), "sent"},
        {PresenceState::away, sendResult("held", true), nullptr},
    };
    startWithFriends(friendsJson({{"ana", "online"}}));
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << rawValue(c.state).toStdString() << " " << c.result.dump());
        backend.respond(QStringLiteral("bumps:send"), [r = c.result](const BackendArgs &) { return r; });
        engine->bump(friendOf("ana", c.state));
        time.advanceSeconds(2);
        const QStringList expected = c.reported ? QStringList{QStringLiteral("corrected ana ") + QString::fromUtf8(c.reported)}
                                                : QStringList{};
        EXPECT_EQ(take(), expected);
    }
}

TEST_F(BumpTest, CorrectionGoesToTheFriendAsTheyAreNowAndOnlyWhileTheyAreAFriend)
{
    startWithFriends(friendsJson({{"ana", "online"}, {"bo", "online"}}));
    // Replaces the reporter so each event also shows the friend's presence state at report time.
    engine->onSendCorrected = [this](const Friend &f, SendOutcome outcome) {
        events << QStringLiteral("corrected %1 %2 %3").arg(f.id(), rawValue(f.state), caseName(outcome));
    };
    engine->bump(ana);
    engine->bump(friendOf("bo", PresenceState::online));
    // ana turns away and bo leaves the list before the windows close; both sends still happen.
    pushFriends(friendsJson({{"ana", "away"}}));
    take();
    time.advanceSeconds(2);
    ASSERT_EQ(sends().size(), 2u) << "sent even to a friend who left the list";
    EXPECT_EQ(arg(sends()[1], "to"), R"("bo")");

    // Both sends come back held, but only ana, still a friend, is reported, with her current state
    // of away.
    backend.takePending()->promise.resolve(sendResult("held"));
    backend.takePending()->promise.resolve(sendResult("held"));
    EXPECT_EQ(take(), QStringList{QStringLiteral("corrected ana away held")});
}

TEST_F(BumpTest, FailedSendIsDropped)
{
    startWithFriends(friendsJson({{"ana", "away"}}));
    // The first send throws and the second returns status gone. Neither is retried during the
    // following seconds, and neither produces a correction.
    backend.respond(QStringLiteral("bumps:send"), [](const BackendArgs &) -> Json { throw ScriptedError(); });
    engine->bump(ana);
    time.advanceSeconds(2);
    backend.respond(QStringLiteral("bumps:send"), [](const BackendArgs &) { return Json{{"status", "gone"}}; });
    engine->bump(ana);
    time.advanceSeconds(2);
    time.advanceSeconds(10);
    EXPECT_EQ(sends().size(), 2u) << "no retry";
    EXPECT_TRUE(take().isEmpty()) << "no correction";
}

TEST_F(BumpTest, StopDropsOpenWindowsButNotSendsInFlight)
{
    startWithFriends(friendsJson({{"ana", "online"}, {"bo", "online"}}));
    engine->bump(ana);
    // ana's first window has flushed and its send is unresolved. New windows for bo and ana are
    // open when stop is called.
    time.advanceSeconds(2); // ana's send is waiting for its result
    engine->bump(friendOf("bo", PresenceState::online));
    engine->bump(ana);
    time.advanceSeconds(1);
    engine->stop();
    EXPECT_EQ(engine->pendingClicks(QStringLiteral("bo")), 0);
    EXPECT_EQ(engine->pendingClicks(QStringLiteral("ana")), 0);
    time.advanceSeconds(10);
    EXPECT_EQ(sends().size(), 1u) << "nothing sent for the dropped clicks";
    // stop also cancels the window timers, leaving no pending timers on the virtual clock.
    EXPECT_EQ(time.pendingCount(), 0u);

    backend.takePending()->promise.resolve(sendResult("held"));
    // The send that was already in flight still reports its correction after stop.
    EXPECT_EQ(take(), QStringList{QStringLiteral("corrected ana held")});
}

TEST_F(BumpTest, TwoSendsToOneFriendCanBeInFlight)
{
    startWithFriends(friendsJson({{"ana", "online"}}));
    engine->bump(ana);
    // The first send stays unresolved while five more clicks flush a second send of tier 3.
    time.advanceSeconds(2);
    for (int i = 0; i < 5; ++i)
        engine->bump(ana);
    time.advanceSeconds(2);
    ASSERT_EQ(backend.pending().size(), 2u);
    auto first = backend.takePending();
    auto second = backend.takePending();
    EXPECT_EQ(arg(ScriptedBackend::Call{second->name, second->args}, "tier"), "3");
    second->promise.resolve(sendResult("delivered", true));
    // The quiet delivery differs from the predicted sent and is corrected. The rejected first send
    // adds nothing.
    first->promise.reject(ScriptedError());
    EXPECT_EQ(take(), QStringList{QStringLiteral("corrected ana sentQuietly")});
}

TEST_F(BumpTest, LocalHourIsTakenAtTheFlushInTheLocalTimeZone)
{
    ScopedTimeZone india("IST-5:30"); // UTC+05:30, no daylight saving
    struct Case {
        WallTime firstClick;
        int hour;
    };
    // 18:30 UTC is midnight local time.
    const Case cases[] = {
        {utc(2024, 6, 1, 18, 29, 57), 23}, // flush at 23:59:59
        {utc(2024, 6, 1, 18, 29, 57, 999'000'000), 23}, // flush at 23:59:59.999
        {utc(2024, 6, 1, 18, 29, 58), 0}, // flush at 00:00:00
        {utc(2024, 6, 1, 18, 29, 59), 0}, // clicked at 23:59:59, flushed after midnight
    };
    // The flush comes 2 s after the first click: 18:29:58 UTC plus 2 s is 18:30:00 UTC, which is
    // local midnight, giving hour 0. A click at local 23:59:59 is also sent with hour 0, because
    // the hour is taken at the flush.
    for (const auto &c : cases) {
        backend.clearCalls();
        time.setWallTime(c.firstClick);
        engine->bump(ana);
        time.advance(BumpEngine::coalesceWindow);
        ASSERT_EQ(sends().size(), 1u);
        EXPECT_EQ(arg(sends()[0], "localHour"), std::to_string(c.hour));
    }
}

TEST_F(BumpTest, DestroyedEngineSendsNothingAndReportsNothing)
{
    startWithFriends(friendsJson({{"ana", "online"}}));
    // The first send goes out and stays unresolved. The second click's window is still open when
    // the engine is destroyed.
    engine->bump(ana);
    time.advanceSeconds(2);
    engine->bump(ana);
    bool called = false;
    engine->onSendCorrected = [&](const Friend &, SendOutcome) { called = true; };
    engine.reset();
    time.advanceSeconds(5);
    // The open window is dropped with the engine, and the late result of the first send reaches no
    // callback.
    EXPECT_EQ(sends().size(), 1u);
    backend.takePending()->promise.resolve(sendResult("held"));
    EXPECT_FALSE(called);
}

TEST_F(BumpTest, AcknowledgesInInboxOrderOneAtATime)
{
    startWithFriends(friendsJson({{"ana", "online"}, {"bo", "online"}}));
    // Inbox order is a1, b1, a2, x1. b1 is from bo, and x1 is from someone who is not a friend.
    pushInbox(Json::array({inboxJson("a1", "ana"), inboxJson("b1", "bo", 1, true), inboxJson("a2", "ana"),
                           inboxJson("x1", "stranger")}));

    // Acknowledging ana sends a1 and a2 one at a time, each after the previous one settles, even
    // if it failed.
    engine->ack(QStringLiteral("ana"));
    ASSERT_EQ(backend.pending().size(), 1u) << "the next waits for the one before";
    backend.takePending()->promise.reject(ScriptedError());
    ASSERT_EQ(backend.pending().size(), 1u) << "a failure does not stop the rest";
    backend.takePending()->promise.resolve(Json());
    EXPECT_EQ(ackArgs(), (QStringList{QStringLiteral(R"(id="a1")"), QStringLiteral(R"(id="a2")")}));

    backend.clearCalls();
    backend.respond(QStringLiteral("bumps:ack"), [](const BackendArgs &) -> Json { throw ScriptedError(); });
    // Without a friend, everything in the inbox is acknowledged. Each call throws at once, yet all
    // four are still tried in inbox order.
    engine->ack();
    EXPECT_EQ(ackArgs(), (QStringList{QStringLiteral(R"(id="a1")"), QStringLiteral(R"(id="b1")"),
                                       QStringLiteral(R"(id="a2")"), QStringLiteral(R"(id="x1")")}))
        << "silent bumps and bumps from strangers included";

    backend.clearCalls();
    engine->ack(QStringLiteral("nobody"));
    EXPECT_TRUE(backend.calls().empty());
    EXPECT_EQ(storedSeen().size(), 3) << "acknowledging leaves the seen set alone";
}

TEST_F(BumpTest, AcknowledgementsOutliveStopAndTheEngine)
{
    startWithFriends(friendsJson({{"ana", "online"}}));
    pushInbox(Json::array({inboxJson("a1", "ana"), inboxJson("a2", "ana")}));
    // ack starts before stop and reset, and both pending acknowledgements still complete
    // afterwards.
    engine->ack();
    engine->stop();
    engine.reset();
    backend.takePending()->promise.resolve(Json());
    backend.takePending()->promise.resolve(Json());
    EXPECT_EQ(ackArgs(), (QStringList{QStringLiteral(R"(id="a1")"), QStringLiteral(R"(id="a2")")}));
}

TEST_F(BumpTest, InvitationsAndRemovalPassArgumentsAndFailuresThrough)
{
    // Each backend function is scripted first: an invitation, a redeem refusal with a reason, and
    // a removal that throws with the text nope.
    backend.respond(QStringLiteral("invites:create"),
                    [](const BackendArgs &) { return Json{{"token", "ABCD-EFGH"}, {"expiresAt", 1.5e12}}; });
    backend.respond(QStringLiteral("invites:redeem"), [](const BackendArgs &) { return Json{{"ok", false}, {"reason", "used"}}; });
    backend.respond(QStringLiteral("friends:remove"), [](const BackendArgs &) -> Json { throw ScriptedError("nope"); });

    Outcome<InviteCreated> created;
    capture(engine->createInvite(), &created);
    ASSERT_TRUE(created.done);
    EXPECT_EQ(created.value, (InviteCreated{QStringLiteral("ABCD-EFGH"), 1.5e12}));

    Outcome<RedeemResult> redeemed;
    // The token keeps its spaces and lower case on the way to the backend.
    capture(engine->redeem(QStringLiteral(" abcd-efgh ")), &redeemed);
    ASSERT_TRUE(redeemed.value);
    EXPECT_EQ(redeemed.value->reason, QStringLiteral("used"));

    Outcome<void> removed;
    capture(engine->removeFriend(QStringLiteral("ana")), &removed);
    // The backend's error text reaches the caller unchanged.
    EXPECT_EQ(removed.error, "nope");

    ASSERT_EQ(backend.calls().size(), 3u);
    EXPECT_EQ(args(backend.calls()[0]), "");
    EXPECT_EQ(args(backend.calls()[1]), R"(token=" abcd-efgh ")") << "passed on unchanged";
    EXPECT_EQ(args(backend.calls()[2]), R"(userId="ana")");

    // A numeric token cannot be decoded as an invitation, so createInvite ends in an error and
    // gives no value.
    backend.respond(QStringLiteral("invites:create"), [](const BackendArgs &) { return Json{{"token", 5}}; });
    Outcome<InviteCreated> undecodable;
    capture(engine->createInvite(), &undecodable);
    EXPECT_FALSE(undecodable.value);
    EXPECT_FALSE(undecodable.error.empty());
}
