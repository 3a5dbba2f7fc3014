/*
 * Drives the presence engine through a fake machine, a scripted backend, in-memory defaults and
 * virtual time, and checks three outputs: state(), the states handed to the setOnState callback,
 * and the heartbeat mutations the backend records. The fixture builds the engine with a heartbeat
 * reporter, plus probes and one hard-away observer that all share one FakeMachine. A test changes
 * the machine, then either advances virtual time so the engine's timed evaluations run, or calls
 * evaluate() itself. The observer's report() makes the engine evaluate at once, outside the timer.
 * FakeMachine counts idle reads, and the tests use that count as the number of evaluations.
 */
#include "app/presence/presenceengine.h"

#include "BumpCore/backend.h"
#include "fakeprobes.h"
#include "platform/userdefaults.h"
#include "support/scriptedbackend.h"
#include "support/virtualtime.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace zelko;
using zelko::test::FakeMachine;
using zelko::test::ScriptedBackend;

namespace {

// Heartbeats go out as mutations under this name. SetUp scripts the reply, and beatStates and
// lastBeatInputAt read the calls recorded under it.
const QString heartbeatName = QStringLiteral("presence:heartbeat");
// The frontmost app the tests treat as a conferencing app; with the microphone running, it lets a
// call outlast idleness.
const QString zoom = QStringLiteral("us.zoom.xos");

class Engine : public ::testing::Test {
protected:
    // Declared before the engine so that they outlive it, as in the application.
    test::VirtualTime time;
    ScriptedBackend backend;
    MemoryDefaults defaults;
    // Shared with the probes and the observer, so a field set after SetUp is what the next
    // evaluation sees.
    std::shared_ptr<FakeMachine> machine = std::make_shared<FakeMachine>();
    std::unique_ptr<PresenceEngine> engine;
    // Every state the engine told, in order. The tests expect an entry only for a change, and none
    // for a first online result.
    std::vector<PresenceState> told;

    void SetUp() override
    {
        backend.respond(heartbeatName, [](const BackendArgs &) {
            return Json { { "effective", "online" } };
        });
        // Exactly one observer, made from the fake machine. While it runs, its callback sits in
        // machine->observerCallback, which is how report() reaches the engine.
        std::vector<std::unique_ptr<HardAwayObserver>> observers;
        observers.push_back(test::makeObserver(machine));
        // The virtual time fills both time parameters of the reporter and of the engine, so one
        // advanceSeconds moves the reporter's heartbeat loop and the engine's five-second
        // evaluations together.
        engine = std::make_unique<PresenceEngine>(
            std::make_unique<PresenceReporter>(backend, QStringLiteral("device-1"),
                PresenceReporter::standardInterval, time, time),
            test::makeProbes(machine), std::move(observers), defaults, time, time);
        // Registered before any test calls start or evaluate, so told holds every state from the
        // first.
        engine->setOnState([this](PresenceState s) { told.push_back(s); });
    }

    /// The `state` argument of every heartbeat so far.
    QStringList beatStates() const
    {
        QStringList states;
        // std::get throws if a recorded state argument is not a string, which fails the test
        // rather than reading a wrong value.
        for (const auto &call : backend.mutations(heartbeatName))
            states << std::get<QString>(call.args.at(QStringLiteral("state")).value());
        return states;
    }

    double lastBeatInputAt() const
    {
        const auto calls = backend.mutations(heartbeatName);
        // Takes the newest heartbeat; callers first make sure at least one exists, as calls.back()
        // needs.
        return std::get<double>(calls.back().args.at(QStringLiteral("lastInputAt")).value());
    }

    double msAt(double secondsFromStart) const
    {
        // Seconds relative to the virtual clock's starting instant, turned into milliseconds since
        // the epoch: msAt(-10) is that instant less 10000 ms, and msAt(2) is that instant plus
        // 2000 ms.
        return millisecondsSince1970(test::utc(2024, 1, 1)) + secondsFromStart * 1000;
    }
};

TEST_F(Engine, LockIsAwayWhateverElseHoldsAndUnlockGivesTheDerivedState)
{
    // All three are set, so the lock has to outrank both a call and do-not-disturb.
    machine->mic = true;
    machine->camera = true;
    machine->doNotDisturb = true;
    engine->start();
    // The microphone must run 20 seconds before it counts as a call. Evaluations at 0, 5, ..., 25
    // s have seen it since 0 s, so by 25 s the state is call even with do-not-disturb on.
    time.advanceSeconds(25);
    ASSERT_EQ(engine->state(), PresenceState::call);

    // A snapshot, so the check below shows that the report caused exactly one evaluation.
    const int dndReads = machine->doNotDisturbReads;
    ASSERT_TRUE(machine->report(true));
    EXPECT_EQ(engine->state(), PresenceState::away) << "evaluated at once, without the timer";
    EXPECT_EQ(told.back(), PresenceState::away);
    EXPECT_EQ(beatStates().back(), QStringLiteral("away")) << "a change beats at once";
    EXPECT_EQ(machine->doNotDisturbReads, dndReads + 1)
        << "the desktop's setting is read even when the lock decides";

    // Six timed evaluations keep away, since the observer's last report still stands.
    time.advanceSeconds(30);
    EXPECT_EQ(engine->state(), PresenceState::away) << "the timer keeps the lock";

    // The microphone's run was never broken, so unlocking gives call back at once.
    ASSERT_TRUE(machine->report(false));
    EXPECT_EQ(engine->state(), PresenceState::call);
    machine->mic = false;
    // This second report is only a way to evaluate at once; with the microphone off,
    // do-not-disturb decides.
    ASSERT_TRUE(machine->report(false));
    EXPECT_EQ(engine->state(), PresenceState::focus);
}

TEST_F(Engine, MicrophoneWithConferencingAppFrontmostIsACallEvenWhenIdle)
{
    machine->mic = true;
    machine->frontmost = zoom;
    engine->start();
    EXPECT_EQ(engine->state(), PresenceState::online) << "the microphone has only just started";
    time.advanceSeconds(15);
    EXPECT_EQ(engine->state(), PresenceState::online);
    time.advanceSeconds(10);
    EXPECT_EQ(engine->state(), PresenceState::call);

    // Idle for 400 seconds would be away on its own, as the next step shows.
    machine->idle = 400;
    time.advanceSeconds(5);
    EXPECT_EQ(engine->state(), PresenceState::call) << "a listener makes no input";

    // With an app frontmost that is not for conferencing, the same idleness gives away.
    machine->frontmost = QStringLiteral("org.mozilla.firefox");
    time.advanceSeconds(5);
    EXPECT_EQ(engine->state(), PresenceState::away);

    machine->frontmost = zoom;
    machine->mic = false;
    // The timed evaluation 5 s later sees the microphone off, which breaks its run.
    machine->idle = 0;
    time.advanceSeconds(5);
    machine->mic = true; // first seen at the next evaluation, 5 s from now
    time.advanceSeconds(20);
    // The microphone was first seen 5 s into these 20, so it has run only 15 s and the state is
    // still online; 5 s more makes 20 and a call.
    EXPECT_EQ(engine->state(), PresenceState::online) << "a break restarts the 20 seconds";
    time.advanceSeconds(5);
    EXPECT_EQ(engine->state(), PresenceState::call);
    // The initial online is not told, and each later change is told once.
    EXPECT_EQ(told,
        (std::vector { PresenceState::call, PresenceState::away, PresenceState::online,
            PresenceState::call }));
}

TEST_F(Engine, ManualFocusGivesWayToIdlenessAndSkipsTheDesktopSetting)
{
    engine->setManualFocus(true);
    // Called without start, so no timers run and each evaluate is exactly one evaluation.
    engine->evaluate();
    EXPECT_EQ(engine->state(), PresenceState::focus);

    // 300 seconds of idleness outranks manual focus.
    machine->idle = 300;
    engine->evaluate();
    EXPECT_EQ(engine->state(), PresenceState::away);

    // Half a second of idleness counts as present again.
    machine->idle = 0.5;
    engine->evaluate();
    EXPECT_EQ(engine->state(), PresenceState::focus);
    // Do-not-disturb was not read in any of the three evaluations.
    EXPECT_EQ(machine->doNotDisturbReads, 0) << "manual focus needs no other source";

    engine->setManualFocus(false);
    engine->evaluate();
    EXPECT_EQ(engine->state(), PresenceState::online);
    EXPECT_EQ(told,
        (std::vector { PresenceState::focus, PresenceState::away, PresenceState::focus,
            PresenceState::online }));
}

TEST_F(Engine, FocusDetectionOffIgnoresDoNotDisturbWithoutReadingIt)
{
    // Stored before start, so even the first evaluation sees detection off.
    defaults.setValue(PresenceEngine::focusDetectionKey, false);
    machine->doNotDisturb = true;
    engine->start();
    time.advanceSeconds(20);
    EXPECT_EQ(engine->state(), PresenceState::online);
    EXPECT_EQ(machine->doNotDisturbReads, 0);
    // Evaluations at 0, 5, 10, 15 and 20 s make five, so the zero read count is not for want of
    // evaluations.
    EXPECT_GE(machine->evaluations(), 5);

    // Switched on while running; the evaluation at 25 s reads it, and do-not-disturb gives focus.
    defaults.setValue(PresenceEngine::focusDetectionKey, true);
    time.advanceSeconds(5);
    EXPECT_EQ(engine->state(), PresenceState::focus) << "the setting is read afresh each time";
}

TEST_F(Engine, FocusDetectionIsOnUnlessStoredAsFalse)
{
    struct Case {
        const char *what;
        std::optional<QJsonValue> stored;
        PresenceState expected;
    };
    // Only a stored boolean false turns detection off; a string "false", a zero and null all leave
    // it on.
    const Case cases[] = {
        { "absent", std::nullopt, PresenceState::focus },
        { "true", QJsonValue(true), PresenceState::focus },
        { "text", QJsonValue(QStringLiteral("false")), PresenceState::focus },
        { "number", QJsonValue(0), PresenceState::focus },
        { "null", QJsonValue(QJsonValue::Null), PresenceState::focus },
        { "false", QJsonValue(false), PresenceState::online },
    };
    machine->doNotDisturb = true;
    for (const Case &c : cases) {
        // Each case sets or removes the key, so no value leaks from the case before.
        if (c.stored)
            defaults.setValue(PresenceEngine::focusDetectionKey, *c.stored);
        else
            defaults.remove(PresenceEngine::focusDetectionKey);
        engine->evaluate();
        EXPECT_EQ(engine->state(), c.expected) << c.what;
    }
}

TEST_F(Engine, EqualResultsTellOnceButEveryResultReachesTheReporter)
{
    machine->doNotDisturb = true;
    machine->idle = 10;
    engine->evaluate();
    EXPECT_EQ(told, std::vector { PresenceState::focus });
    ASSERT_EQ(beatStates(), QStringList { QStringLiteral("focus") });
    // Idle for 10 s at the virtual start puts the last input at msAt(-10).
    EXPECT_EQ(lastBeatInputAt(), msAt(-10)) << "the last input is now minus the idle time";

    time.advanceSeconds(3);
    // At 3 s with 1 s idle, the last input is at 2 s. Focus is unchanged, so nothing is told and
    // nothing beats.
    machine->idle = 1;
    engine->evaluate();
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(beatStates().size(), 1u) << "an unchanged state does not beat at once";

    // The loop's first beat carries what the second evaluation handed over.
    engine->reporter().start();
    ASSERT_EQ(beatStates().size(), 2u);
    // 3 s of elapsed time minus 1 s of idleness gives msAt(2).
    EXPECT_EQ(lastBeatInputAt(), msAt(2));
}

TEST_F(Engine, FirstStateReachesTheBackendTwiceUnlessOnline)
{
    machine->doNotDisturb = true;
    engine->start();
    EXPECT_EQ(beatStates(), (QStringList { QStringLiteral("focus"), QStringLiteral("focus") }))
        << "once from the update, once from the loop's first beat";
    // Told once, though it was sent twice.
    EXPECT_EQ(told, std::vector { PresenceState::focus });
}

TEST_F(Engine, FirstOnlineStateIsSentOnceAndToldNothing)
{
    engine->start();
    // A first online result is no change: there is one heartbeat and nothing is told.
    EXPECT_EQ(beatStates(), QStringList { QStringLiteral("online") });
    EXPECT_TRUE(told.empty());
}

TEST_F(Engine, EvaluatesEveryFiveSecondsUntilStopped)
{
    engine->start();
    // start evaluates once, at once.
    EXPECT_EQ(machine->evaluations(), 1);
    time.advanceSeconds(4.9);
    EXPECT_EQ(machine->evaluations(), 1);
    // The second evaluation lands at 5.0 s exactly, not before.
    time.advanceSeconds(0.1);
    EXPECT_EQ(machine->evaluations(), 2);
    // Timed evaluations at 10 and 15 s bring the count to four.
    time.advanceSeconds(10);
    EXPECT_EQ(machine->evaluations(), 4);

    engine->stop();
    const auto beats = beatStates().size();
    EXPECT_FALSE(machine->report(true)) << "the observers are stopped";
    time.advanceSeconds(120);
    EXPECT_EQ(machine->evaluations(), 4);
    EXPECT_EQ(engine->state(), PresenceState::online);
    EXPECT_EQ(beatStates().size(), beats) << "the reporter's loop is stopped too";
    // No timer of the engine or of the reporter is left pending.
    EXPECT_EQ(time.pendingCount(), 0u);

    engine->start();
    // Restarting starts the observer a second time, so reports reach the engine again.
    EXPECT_EQ(machine->observerStarts, 2);
    EXPECT_TRUE(machine->report(true));
    EXPECT_EQ(engine->state(), PresenceState::away);
}

TEST_F(Engine, BrokenIdleTimesNeitherCrashNorMoveTheLastInputOffTheClock)
{
    struct Case {
        double idle;
        PresenceState expected;
        double inputAt; // seconds from now
    };
    // NaN and negative idle times count as no idleness, giving online with the last input now.
    // Infinity and 1e300 give away, with the last input held one 365-day year back, 31,536,000 s
    // before now.
    const Case cases[] = {
        { std::numeric_limits<double>::quiet_NaN(), PresenceState::online, 0 },
        { -5, PresenceState::online, 0 },
        { std::numeric_limits<double>::infinity(), PresenceState::away, -365.0 * 24 * 3600 },
        { 1e300, PresenceState::away, -365.0 * 24 * 3600 },
    };
    for (const Case &c : cases) {
        machine->idle = c.idle;
        engine->evaluate();
        EXPECT_EQ(engine->state(), c.expected) << c.idle;
        engine->reporter().start(); // beats at once with what the evaluation handed over
        EXPECT_EQ(lastBeatInputAt(), msAt(c.inputAt)) << c.idle;
    }
}

TEST_F(Engine, DestroyingARunningEngineEndsEverything)
{
    engine->start();
    // Destroying the running engine has to stop its observer and timers, while the time, backend
    // and machine outlive it.
    engine.reset();
    EXPECT_FALSE(machine->report(true));
    time.advanceSeconds(60);
    // Only the evaluation made by start ever ran.
    EXPECT_EQ(machine->evaluations(), 1);
}

} // namespace
