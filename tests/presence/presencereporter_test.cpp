/*
 * Tests the presence reporter's heartbeat loop against a scripted backend and a virtual clock, so
 * every beat, timer and answer happens only when the test drives it. The fixture builds one
 * reporter per test and appends each state the reporter announces through its effective-state
 * callback to `told`. Beats are counted from the backend's recorded "presence:heartbeat"
 * mutations. A beat with no scripted responder stays pending until the test resolves or rejects
 * it, and the tests use this to hold the single turn that loop beats, updates and leave share. The
 * PrintTo overloads only shape failure messages.
 */
#include "BumpCore/presencereporter.h"
#include "BumpCore/backend.h"
#include "support/scriptedbackend.h"
#include "support/virtualtime.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <memory>
#include <ostream>

// Readable failure messages for the argument maps.
void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace zelko {
// Defined inside the zelko namespace so that googletest finds it by argument-dependent lookup when
// it prints a BackendArg.
void PrintTo(const BackendArg &arg, std::ostream *os)
{
    std::visit(
        [os](const auto &v) {
            using V = std::decay_t<decltype(v)>;
            // Each alternative is printed with its kind, so the string "1" and the integer 1 read
            // differently in a failure. Doubles get 17 significant digits, which is enough to tell
            // 1704067200000.0 from 1704067200000.5.
            if constexpr (std::is_same_v<V, QString>)
                *os << "string(\"" << v.toStdString() << "\")";
            else if constexpr (std::is_same_v<V, std::nullptr_t>)
                *os << "null";
            else if constexpr (std::is_same_v<V, double>)
                *os << "number(" << std::setprecision(17) << v << ')';
            else
                *os << (std::is_same_v<V, bool> ? "boolean(" : "integer(") << v << ')';
        },
        arg.value());
}
} // namespace zelko

using namespace zelko;
using zelko::test::ScriptedBackend;
using zelko::test::ScriptedError;
using zelko::test::utc;

namespace {

const QString heartbeatName = QStringLiteral("presence:heartbeat");
const QString leaveName = QStringLiteral("presence:leave");
// An opaque device identifier; the tests only check that it is passed through unchanged as the
// device argument.
const QString device = QStringLiteral("3f2a9c1e-7b4d-4e8a-9f1c-2d5b6a7e8f90");

/// How an awaited call ended.
struct Outcome {
    // Set once the watched task has returned or thrown; `threw` says only that it threw, not what.
    bool finished = false;
    bool threw = false;
};

// Starts the task at once and returns a record the test can read after it settles later promises.
// The inner lambda has no captures and takes its arguments by value, so the task and the record
// live in the coroutine frame. Captures would die with the temporary lambda object while the
// coroutine is still suspended.
std::shared_ptr<Outcome> watch(QCoro::Task<> task)
{
    auto outcome = std::make_shared<Outcome>();
    [](QCoro::Task<> t, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
        try {
            // Suspends here while the reporter waits on a pending backend call; the rest runs when
            // the test settles that call.
            co_await std::move(t);
        } catch (...) {
            out->threw = true;
        }
        out->finished = true;
    }(std::move(task), outcome);
    // The record is shared with the frame, so the test can still read it even if the coroutine
    // never resumes.
    return outcome;
}

// Builds a heartbeat answer from the state's wire name, e.g. {"effective": "online"} for
// PresenceState::online.
Json answer(PresenceState effective)
{
    return Json{{"effective", rawValue(effective).toStdString()}};
}

class Reporter : public ::testing::Test {
protected:
    // Declared before the reporter so that they outlive it, as in the application.
    test::VirtualTime time;
    ScriptedBackend backend;
    // Held in a unique_ptr so that tests can destroy it partway through. Being declared after time
    // and backend, it is destroyed before them.
    std::unique_ptr<PresenceReporter> reporter =
        std::make_unique<PresenceReporter>(backend, device, seconds(15), time, time);
    std::vector<PresenceState> told;

    void SetUp() override
    {
        // Every notification is appended, so tests can check both how many there were and their
        // order.
        reporter->setOnEffective([this](PresenceState s) { told.push_back(s); });
    }

    void answerWith(PresenceState effective)
    {
        // Every later heartbeat is answered at once with the same state until another responder
        // replaces this one.
        backend.respond(heartbeatName,
                        [effective](const BackendArgs &) { return answer(effective); });
    }

    // Counts the heartbeats sent, whether they were answered or not.
    std::size_t beats() const { return backend.mutations(heartbeatName).size(); }

    BackendArg lastBeatArg(const QString &key) const
    {
        const auto calls = backend.mutations(heartbeatName);
        // Needs at least one heartbeat to have been sent; at() throws if that beat lacks the key.
        return calls.back().args.at(key);
    }
};

} // namespace

TEST_F(Reporter, EffectiveStartsAwayAndIsToldOnlyOnChange)
{
    // Before any answer arrives, the reporter reports away and has sent nothing.
    EXPECT_EQ(reporter->effective(), PresenceState::away);
    EXPECT_TRUE(backend.calls().empty()) << "creating a reporter sends nothing";

    // Each round restarts with a new answer, and the callback fires only when the answer differs
    // from the current state. Away after away tells nothing; online tells (1); online again tells
    // nothing; focus tells (2).
    for (const auto &[answered, expectedTold] :
         {std::pair{PresenceState::away, 0u}, {PresenceState::online, 1u},
          {PresenceState::online, 1u}, {PresenceState::focus, 2u}}) {
        answerWith(answered);
        reporter->start();
        EXPECT_EQ(reporter->effective(), answered);
        EXPECT_EQ(told.size(), expectedTold);
    }
    EXPECT_EQ(told, (std::vector{PresenceState::online, PresenceState::focus}));
}

TEST_F(Reporter, FirstBeatAtOnceThenEveryInterval)
{
    answerWith(PresenceState::online);
    reporter->start();
    ASSERT_EQ(beats(), 1u);
    const auto first = backend.mutations(heartbeatName).front().args;
    // lastInputAt is a double count of milliseconds. The virtual clock starts at utc(2024, 1, 1),
    // which the rows further down map to 1704067200000.0.
    const BackendArgs expected{
        {QStringLiteral("device"), BackendArg::string(device)},
        {QStringLiteral("state"), BackendArg::string(QStringLiteral("online"))},
        {QStringLiteral("lastInputAt"), BackendArg::number(1704067200000.0)},
    };
    EXPECT_EQ(first, expected)
        << "the stored state starts online and the last input at the moment of creation";

    // 14.9 s plus 0.1 s lands exactly on the 15 s interval, where the second beat goes out.
    time.advanceSeconds(14.9);
    EXPECT_EQ(beats(), 1u);
    time.advanceSeconds(0.1);
    EXPECT_EQ(beats(), 2u);
    time.advanceSeconds(15);
    EXPECT_EQ(beats(), 3u);
}

TEST_F(Reporter, StartTwiceLeavesOneLoop)
{
    answerWith(PresenceState::online);
    reporter->start();
    time.advanceSeconds(5);
    reporter->start();
    EXPECT_EQ(beats(), 2u) << "each start beats at once";
    // A single pending timer shows that the second start replaced the first loop instead of adding
    // another.
    EXPECT_EQ(time.pendingCount(), 1u);
    time.advanceSeconds(60);
    // The second start was at 5 s, so advancing to 65 s gives beats at 20, 35, 50 and 65 s: four
    // on top of the two already sent.
    EXPECT_EQ(beats(), 6u) << "one beat every 15 s from the second start, not two loops";
}

TEST_F(Reporter, StopEndsTheLoop)
{
    answerWith(PresenceState::online);
    reporter->start();
    reporter->stop();
    EXPECT_EQ(time.pendingCount(), 0u);
    time.advanceSeconds(60);
    EXPECT_EQ(beats(), 1u);
}

TEST_F(Reporter, SlowBackendStretchesThePeriod)
{
    // No responder is scripted, so the first beat stays pending in the backend.
    reporter->start();
    ASSERT_EQ(backend.pending().size(), 1u);
    time.advanceSeconds(100);
    EXPECT_EQ(beats(), 1u) << "the next beat waits for the pending one";

    // The beat ends at 100 s, so the next one is due at 115 s, not at 15 s.
    backend.takePending()->promise.resolve(answer(PresenceState::online));
    EXPECT_EQ(reporter->effective(), PresenceState::online);
    time.advanceSeconds(14.9);
    EXPECT_EQ(beats(), 1u) << "the interval runs from the end of a beat";
    time.advanceSeconds(0.1);
    EXPECT_EQ(beats(), 2u);
}

TEST_F(Reporter, UpdateWithUnchangedStateOnlyStoresTheMoment)
{
    answerWith(PresenceState::online);
    reporter->start();
    const WallTime input = utc(2024, 1, 1, 0, 0, 7);
    // An unchanged state makes update return at once without sending; the new moment only goes out
    // with the next scheduled beat.
    const auto outcome = watch(reporter->update(PresenceState::online, input));
    EXPECT_TRUE(outcome->finished);
    EXPECT_EQ(beats(), 1u);

    time.advanceSeconds(15);
    ASSERT_EQ(beats(), 2u);
    // An input 7 s after the start is 7000 ms past 1704067200000.0.
    EXPECT_EQ(lastBeatArg(QStringLiteral("lastInputAt")), BackendArg::number(1704067207000.0));
}

TEST_F(Reporter, UpdateWithNewStateBeatsAtOnceAndKeepsTheSchedule)
{
    answerWith(PresenceState::online);
    reporter->start();
    time.advanceSeconds(5);
    // A changed state makes update beat at once, at 5 s, before it returns.
    const auto outcome = watch(reporter->update(PresenceState::focus, time.now()));
    EXPECT_TRUE(outcome->finished);
    ASSERT_EQ(beats(), 2u);
    EXPECT_EQ(lastBeatArg(QStringLiteral("state")), BackendArg::string(QStringLiteral("focus")));

    // The loop's own beat was at 0 s, so its next is due at 15 s. At 14.9 s there is still none;
    // at 15 s the third beat goes out, carrying the state the update set.
    time.advanceSeconds(9.9);
    EXPECT_EQ(beats(), 2u);
    time.advanceSeconds(0.1);
    EXPECT_EQ(beats(), 3u) << "the loop beats 15 s after its own beat, not after the update";
    EXPECT_EQ(lastBeatArg(QStringLiteral("state")), BackendArg::string(QStringLiteral("focus")));
}

TEST_F(Reporter, LastInputIsSentAsUnroundedMilliseconds)
{
    answerWith(PresenceState::online);
    struct Row {
        WallTime input;
        double expected;
    };
    // Changing state each time makes every update beat at once.
    PresenceState state = PresenceState::online;
    // The last utc argument is finer than a millisecond: 500'000 of it adds 0.5 ms and 1'250'000
    // gives 1.25 ms. The reporter keeps these fractions.
    const Row rows[] = {
        {utc(2024, 1, 1), 1704067200000.0},
        {utc(2024, 1, 1, 0, 0, 0, 500'000), 1704067200000.5},
        {utc(1970, 1, 1, 0, 0, 0, 1'250'000), 1.25},
    };
    for (const Row &row : rows) {
        // Alternating between online and away means no update repeats the stored state, so each
        // one beats.
        state = state == PresenceState::online ? PresenceState::away : PresenceState::online;
        watch(reporter->update(state, row.input));
        EXPECT_EQ(lastBeatArg(QStringLiteral("lastInputAt")), BackendArg::number(row.expected));
    }
    EXPECT_EQ(beats(), 3u);
}

TEST_F(Reporter, FailedBeatChangesNothingAndTheLoopGoesOn)
{
    answerWith(PresenceState::online);
    reporter->start();
    ASSERT_EQ(reporter->effective(), PresenceState::online);

    using Responder = std::function<Json(const BackendArgs &)>;
    // Three ways a beat can fail: the call throws, the answer names a state that does not decode,
    // or the answer has no effective field.
    const std::vector<std::pair<const char *, Responder>> failures = {
        {"backend error", [](const BackendArgs &) -> Json { throw ScriptedError(); }},
        {"undecodable answer", [](const BackendArgs &) { return Json{{"effective", "busy"}}; }},
        {"missing field", [](const BackendArgs &) { return Json::object(); }},
    };
    std::size_t expectedBeats = 1;
    PresenceState state = PresenceState::online;
    for (const auto &[what, responder] : failures) {
        backend.respond(heartbeatName, responder);
        time.advanceSeconds(15);
        EXPECT_EQ(beats(), ++expectedBeats) << what;
        // Changing the state forces update to beat at once, so each failure is met both by a loop
        // beat and by an update's beat.
        state = state == PresenceState::online ? PresenceState::focus : PresenceState::online;
        const auto outcome = watch(reporter->update(state, time.now()));
        // A failed beat does not escape from update.
        EXPECT_TRUE(outcome->finished && !outcome->threw) << what;
        EXPECT_EQ(beats(), ++expectedBeats) << what;
        // The reporter keeps the last good answer and sends no further notification.
        EXPECT_EQ(reporter->effective(), PresenceState::online) << what;
        EXPECT_EQ(told, std::vector{PresenceState::online}) << what;
    }
    // A failure that arrives later, on a pending call, is swallowed too.
    backend.respond(heartbeatName, nullptr);
    time.advanceSeconds(15);
    backend.takePending()->promise.reject(ScriptedError());
    EXPECT_EQ(reporter->effective(), PresenceState::online);

    // A good answer at the next interval shows that the loop survived all four failures.
    answerWith(PresenceState::away);
    time.advanceSeconds(15);
    EXPECT_EQ(reporter->effective(), PresenceState::away) << "the loop is still running";
}

TEST_F(Reporter, BeatsNeverOverlap)
{
    // The first beat stays pending and holds the turn.
    reporter->start();
    time.advanceSeconds(3);
    // The update at 3 s has to wait for the loop's beat, so only one call is out.
    const auto update = watch(reporter->update(PresenceState::focus, time.now()));
    EXPECT_EQ(beats(), 1u) << "the update's beat waits for the loop's";
    EXPECT_FALSE(update->finished);

    // Ending the loop's beat frees the turn, and the update's beat goes out at once carrying
    // focus.
    backend.takePending()->promise.resolve(answer(PresenceState::online));
    ASSERT_EQ(beats(), 2u);
    EXPECT_EQ(lastBeatArg(QStringLiteral("state")), BackendArg::string(QStringLiteral("focus")));
    EXPECT_FALSE(update->finished) << "update returns only when its own beat is answered";

    // The loop's next beat falls due while the update's is still out: it waits its turn.
    time.advanceSeconds(20);
    EXPECT_EQ(beats(), 2u);
    backend.takePending()->promise.resolve(answer(PresenceState::focus));
    EXPECT_TRUE(update->finished);
    EXPECT_EQ(reporter->effective(), PresenceState::focus);
    // Loop, update, then the overdue loop beat: three in all.
    EXPECT_EQ(beats(), 3u) << "the overdue loop beat goes out as soon as the turn is free";
}

TEST_F(Reporter, LeaveWithoutStartSendsLeaveAndNoBeats)
{
    answerWith(PresenceState::online);
    // An empty Json is the answer to leave.
    backend.respond(leaveName, [](const BackendArgs &) { return Json(); });
    const auto outcome = watch(reporter->leave());
    EXPECT_TRUE(outcome->finished);
    // Only the leave mutation goes out, and its only argument is the device.
    ASSERT_EQ(backend.callNames(), QStringList{leaveName});
    const BackendArgs expected{{QStringLiteral("device"), BackendArg::string(device)}};
    EXPECT_EQ(backend.calls().front().args, expected);
    time.advanceSeconds(60);
    EXPECT_EQ(beats(), 0u);

    // After leave, start still works and beats at once.
    reporter->start();
    EXPECT_EQ(beats(), 1u) << "the reporter can be started again";
}

TEST_F(Reporter, LeaveEndsTheLoopAndSwallowsItsFailure)
{
    answerWith(PresenceState::online);
    reporter->start();
    const auto outcome = watch(reporter->leave());
    // The leave call is still pending, so leave has not returned.
    EXPECT_FALSE(outcome->finished) << "leave waits for its call";
    ASSERT_EQ(backend.pending().size(), 1u);
    // The rejection is swallowed, and leave finishes without throwing.
    backend.takePending()->promise.reject(ScriptedError());
    EXPECT_TRUE(outcome->finished);
    EXPECT_FALSE(outcome->threw);

    time.advanceSeconds(60);
    // Over the next 60 s no beat follows the leave.
    EXPECT_EQ(backend.callNames(), (QStringList{heartbeatName, leaveName}));
}

TEST_F(Reporter, LeaveWaitsForABeatInFlightAndDropsAQueuedLoopBeat)
{
    reporter->start();
    // Answers the first beat so the turn is free again.
    backend.takePending()->promise.resolve(answer(PresenceState::online));
    time.advanceSeconds(5);
    watch(reporter->update(PresenceState::focus, time.now())); // holds the turn, unanswered
    time.advanceSeconds(10); // the loop's beat falls due and queues behind it
    // At 15 s the update's beat is out, the loop's beat is queued behind it, and leave queues
    // after both.
    const auto outcome = watch(reporter->leave());
    EXPECT_EQ(backend.callNames(), (QStringList{heartbeatName, heartbeatName}));

    // When the update's beat ends, leave takes the turn; the queued loop beat is dropped because
    // leave stopped the loop.
    backend.takePending()->promise.resolve(answer(PresenceState::focus));
    EXPECT_EQ(backend.callNames(), (QStringList{heartbeatName, heartbeatName, leaveName}))
        << "the stopped loop's queued beat is not sent";
    backend.takePending()->promise.resolve(Json());
    EXPECT_TRUE(outcome->finished);
    time.advanceSeconds(60);
    EXPECT_EQ(backend.callNames().size(), 3);
}

TEST_F(Reporter, DestroyedReporterEndsItsSleepingLoop)
{
    answerWith(PresenceState::online);
    reporter->start();
    ASSERT_EQ(time.pendingCount(), 1u);
    // Destroying the reporter cancels the timer its loop sleeps on.
    reporter.reset();
    EXPECT_EQ(time.pendingCount(), 0u) << "no timer left behind, and no suspended frame to leak";
    time.advanceSeconds(60);
    EXPECT_EQ(beats(), 1u);
}

TEST_F(Reporter, DestroyedReporterIgnoresCallsInFlight)
{
    reporter->start(); // first beat stays pending
    // This update waits behind the pending first beat.
    const auto queued = watch(reporter->update(PresenceState::call, time.now()));
    reporter.reset();
    EXPECT_EQ(time.pendingCount(), 0u) << "the loop ended";
    EXPECT_TRUE(queued->finished) << "a call waiting for its turn ends without sending";

    // The answer to the beat sent before destruction reaches no callback.
    backend.takePending()->promise.resolve(answer(PresenceState::online));
    time.advanceSeconds(60);
    EXPECT_EQ(backend.callNames(), QStringList{heartbeatName});
    EXPECT_TRUE(told.empty());
}

TEST_F(Reporter, CallbackMayDestroyTheReporter)
{
    answerWith(PresenceState::online);
    // The callback resets the unique_ptr while the reporter is handling its first answer.
    reporter->setOnEffective([this](PresenceState) { reporter.reset(); });
    reporter->start();
    // start returned even though the reporter was destroyed inside it.
    EXPECT_EQ(reporter, nullptr);
    time.advanceSeconds(60);
    EXPECT_EQ(beats(), 1u);
}
