/*
 * Tests the clock and scheduling layer: a VirtualTime that tests move forward by hand, the
 * BootTimeScheduler running on the Qt event loop, and RepeatingTimer built on a Scheduler and a
 * clock. VirtualTime tests run callbacks only by calling advance or advanceSeconds, so the order
 * of calls and the clock seen inside each callback can be checked exactly. BootTimeScheduler tests
 * spin processEvents under a 5-second guard, while its pure functions slackFor and wakeUpFor are
 * checked against tables. A LateScheduler wraps VirtualTime and delays every callback, showing
 * that RepeatingTimer keeps its schedule when calls run late or after a long sleep.
 */
#include "platform/clock.h"
#include "support/virtualtime.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

using namespace zelko;
using zelko::test::VirtualTime;

TEST(VirtualTime, RunsDueCallbacksInDeadlineOrderWithTheClockAtEachDeadline)
{
    VirtualTime time;
    // Taken before any advance, so every recorded offset is seconds from this test's zero.
    const auto start = time.sinceBoot();
    std::vector<std::pair<int, double>> ran;
    auto record = [&](int id) {
        // The outer lambda fixes each id by value; ran and time are shared by reference, so each
        // record appends its id and the offset at which it ran.
        return [&, id] { ran.emplace_back(id, toSeconds(time.sinceBoot() - start)); };
    };
    auto a = time.after(seconds(2), record(1));
    auto b = time.after(seconds(1), record(2));
    auto c = time.after(seconds(1), record(3)); // same deadline: first come, first run
    auto d = time.after(seconds(5), record(4));

    // Just short of 2 s: both 1 s callbacks run and each sees exactly 1.0, so the clock is set to
    // each deadline before its callback runs, not to the end of the advance; the 2 s callback has
    // not run yet.
    time.advanceSeconds(1.999);
    EXPECT_EQ(ran, (std::vector<std::pair<int, double>> { { 2, 1.0 }, { 3, 1.0 } }));
    // The remaining 0.001 reaches 2.0, so a runs and becomes inactive, while d, due at 5 s, stays
    // pending.
    time.advanceSeconds(0.001);
    EXPECT_EQ(ran.size(), 3u);
    EXPECT_TRUE(d.isActive());
    EXPECT_FALSE(a.isActive());
    EXPECT_DOUBLE_EQ(toSeconds(time.sinceBoot() - start), 2.0);
}

TEST(VirtualTime, CancelAndDestroyedHandlesNeverRun)
{
    VirtualTime time;
    int ran = 0;
    auto kept = time.after(seconds(1), [&] { ++ran; });
    kept.cancel();
    // A second cancel on an already cancelled handle must do nothing.
    kept.cancel();
    {
        // Destroying a handle cancels it: dropped leaves scope before the advance and its callback
        // never runs.
        auto dropped = time.after(seconds(1), [&] { ++ran; });
    }
    time.advanceSeconds(10);
    EXPECT_EQ(ran, 0);
    // Cancelled callbacks are removed, not just skipped when due.
    EXPECT_EQ(time.pendingCount(), 0u);
}

TEST(VirtualTime, CallbacksScheduledWhileAdvancingRunWhenDue)
{
    VirtualTime time;
    std::vector<int> ran;
    // Declared outside the callback so the handle outlives it; a handle local to the callback
    // would be destroyed on return and cancel the second callback.
    TimerHandle second;
    auto first = time.after(seconds(1), [&] {
        ran.push_back(1);
        second = time.after(seconds(1), [&] { ran.push_back(2); });
    });
    // first runs at 1 s and schedules second 1 s later. Counted from the end of this advance (1.5)
    // it would be due at 2.5 and miss the check at 2.0, so the delay counts from the clock inside
    // the callback.
    time.advanceSeconds(1.5);
    EXPECT_EQ(ran, std::vector<int> { 1 });
    time.advanceSeconds(0.5);
    EXPECT_EQ(ran, (std::vector<int> { 1, 2 }));
}

TEST(VirtualTime, WallClockMovesWithBootClock)
{
    VirtualTime time;
    EXPECT_EQ(millisecondsSince1970(time.now()), 1704067200000.0);
    // 500 µs is 0.5 ms, so the wall-clock value grows by exactly the boot-clock step.
    time.advance(std::chrono::microseconds(500));
    EXPECT_EQ(millisecondsSince1970(time.now()), 1704067200000.5);
}

TEST(BootTimeScheduler, FiresOnTheEventLoopInOrderAndNotInline)
{
    BootTimeScheduler scheduler;
    SystemClock clock;
    std::vector<int> ran;
    const auto begin = clock.sinceBoot();
    auto late = scheduler.after(std::chrono::milliseconds(20), [&] { ran.push_back(2); });
    // Scheduled after late but due first, so it must run first.
    auto soon = scheduler.after(Duration::zero(), [&] { ran.push_back(1); });
    auto cancelled = scheduler.after(std::chrono::milliseconds(5), [&] { ran.push_back(3); });
    cancelled.cancel();
    // All three are only queued; after() must never run a callback inside itself.
    EXPECT_TRUE(ran.empty()) << "never inline";
    QElapsedTimer guard;
    guard.start();
    // Spins the event loop until both have run, giving up after 5 s so a broken scheduler fails
    // rather than hangs.
    while (ran.size() < 2 && guard.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(ran, (std::vector<int> { 1, 2 }));
    // late may run after its 20 ms but never before.
    EXPECT_GE(clock.sinceBoot() - begin, std::chrono::milliseconds(20));
}

TEST(BootTimeScheduler, HandleOutlivingSchedulerIsHarmless)
{
    TimerHandle handle;
    {
        BootTimeScheduler scheduler;
        handle = scheduler.after(seconds(60), [] {});
        EXPECT_TRUE(handle.isActive());
    }
    // With the scheduler gone, the handle reports inactive and cancel does nothing.
    EXPECT_FALSE(handle.isActive());
    handle.cancel();
}

TEST(BootTimeScheduler, SlackIsOnePercentOfTheDelayUpTo50Milliseconds)
{
    using std::chrono::milliseconds;
    // Worked values: 1% of 350 ms is 3.5 ms and of 3 s is 30 ms; 5 s gives exactly the 50 ms cap
    // and 720 s is held to it; zero and negative delays get no slack.
    const std::vector<std::pair<Duration, Duration>> table = {
        { Duration::zero(), Duration::zero() },
        { milliseconds(-5), Duration::zero() },
        { milliseconds(350), std::chrono::microseconds(3500) },
        { seconds(3), milliseconds(30) },
        { seconds(5), milliseconds(50) },
        { seconds(720), milliseconds(50) },
    };
    for (const auto &[delay, slack] : table)
        EXPECT_EQ(BootTimeScheduler::slackFor(delay), slack) << delay.count();
}

TEST(BootTimeScheduler, NearbyDeadlinesEndInOneWakeUpWithoutRunningEarly)
{
    using std::chrono::milliseconds;
    BootTimeScheduler scheduler;
    SystemClock clock;
    const auto begin = clock.sinceBoot();
    // 400 ms may end 4 ms late: the callback due at 402 ms runs in the same wake-up, and
    // neither runs before its own deadline.
    std::vector<Duration> ranAt;
    int queuedAfterFirst = -1;
    auto first = scheduler.after(milliseconds(400), [&] {
        ranAt.push_back(clock.sinceBoot() - begin);
        // Still in the first callback: the second must already be due, or it would need a
        // wake-up of its own.
        queuedAfterFirst = clock.sinceBoot() - begin >= milliseconds(402) ? 1 : 0;
    });
    auto second
        = scheduler.after(milliseconds(402), [&] { ranAt.push_back(clock.sinceBoot() - begin); });
    auto zero
        = scheduler.after(Duration::zero(), [&] { ranAt.push_back(clock.sinceBoot() - begin); });
    QElapsedTimer guard;
    guard.start();
    while (ranAt.size() < 3 && guard.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(ranAt.size(), 3u);
    // ranAt[0] is the zero-delay callback, which runs first and at once.
    EXPECT_LT(ranAt[0], milliseconds(100)) << "a zero delay waits for nothing";
    // ranAt[1] is first: held to the shared wake-up at 402 ms, not run at 400 ms.
    EXPECT_GE(ranAt[1], milliseconds(402));
    EXPECT_EQ(queuedAfterFirst, 1);
    EXPECT_GE(ranAt[2], milliseconds(402));
}

TEST(BootTimeScheduler, WakesOnceForCallbacksThatCanShareAWakeUpAndNeverEarly)
{
    using std::chrono::milliseconds;
    using Due = BootTimeScheduler::Due;
    // Boot times in milliseconds; each Due pairs a deadline with the latest time it may run, so
    // 5000 with 50 ms slack is {5000, 5050}.
    auto at = [](int ms) { return BootTime(milliseconds(ms)); };
    struct Case {
        const char *what;
        std::vector<Due> pending;
        BootTime wake;
    };
    // Fourth row traced: the bound starts at 5050 and drops to 5015 when 5010 joins, so 5030 is
    // left out and the wake-up is 5010, the last deadline taken.
    const std::vector<Case> table = {
        { "one callback wakes at its deadline", { { at(5000), at(5050) } }, at(5000) },
        { "a later one within the first's slack joins it",
            { { at(5000), at(5050) }, { at(5020), at(5070) } }, at(5020) },
        { "one beyond the first's slack waits for its own wake-up",
            { { at(5000), at(5050) }, { at(5060), at(5110) } }, at(5000) },
        { "the tightest slack taken so far bounds the group",
            { { at(5000), at(5050) }, { at(5010), at(5015) }, { at(5030), at(5080) } }, at(5010) },
        { "equal deadlines share without delay", { { at(3000), at(3030) }, { at(3000), at(3050) } },
            at(3000) },
        { "a zero delay has no slack", { { at(100), at(100) }, { at(101), at(150) } }, at(100) },
    };
    for (const Case &c : table)
        EXPECT_EQ(BootTimeScheduler::wakeUpFor(c.pending), c.wake) << c.what;
}

namespace {

/// Runs every callback `lateness` after it is due, as a busy process would.
class LateScheduler final : public Scheduler {
public:
    explicit LateScheduler(VirtualTime &time) : m_time(time) { }
    // Changed between advances to model a process that is slow or asleep.
    Duration lateness {};
    TimerHandle after(Duration delay, std::function<void()> callback) override
    {
        // Adds the lateness to every delay, so each callback runs that long after its deadline;
        // m_time must outlive this scheduler.
        return m_time.after(delay + lateness, std::move(callback));
    }

private:
    VirtualTime &m_time;
};

} // namespace

TEST(RepeatingTimer, WholeSecondPeriodsMeetOnWholeSecondsAndAreNeverEarly)
{
    VirtualTime time;
    const BootTime begin = time.sinceBoot(); // a whole second
    // The same VirtualTime serves as both the scheduler and the clock.
    RepeatingTimer threeSeconds(time, time);
    RepeatingTimer fiveSeconds(time, time);
    std::vector<BootTime> three, five;
    time.advanceSeconds(0.3);
    // Started at 0.3 s: 0.3 + 5 = 5.3, moved up to the next whole second, 6.
    fiveSeconds.start(seconds(5), [&] { five.push_back(time.sinceBoot()); });
    time.advanceSeconds(1.4);
    threeSeconds.start(seconds(3), [&] { three.push_back(time.sinceBoot()); });
    // Time now stands at 31.7 s, so five ends at 31 and three at 29.
    time.advanceSeconds(30);

    auto offsets = [&](const std::vector<BootTime> &ticks) {
        std::vector<double> s;
        for (BootTime t : ticks)
            s.push_back(toSeconds(t - begin));
        return s;
    };
    // Started at 0.3 and 1.7: first calls at 6 (not 5.3) and 5 (not 4.7), then on schedule.
    EXPECT_EQ(offsets(five), (std::vector<double> { 6, 11, 16, 21, 26, 31 }));
    EXPECT_EQ(offsets(three), (std::vector<double> { 5, 8, 11, 14, 17, 20, 23, 26, 29 }));
    // Both on whole seconds, so they meet every 15 s: at 11 and 26.
    std::vector<BootTime> shared;
    // set_intersection needs sorted ranges; ticks are pushed in time order, so both vectors are
    // sorted.
    std::set_intersection(
        three.begin(), three.end(), five.begin(), five.end(), std::back_inserter(shared));
    EXPECT_EQ(offsets(shared), (std::vector<double> { 11, 26 }));

    // Other periods keep their exact schedule.
    RepeatingTimer odd(time, time);
    std::vector<BootTime> ticks;
    const BootTime oddStart = time.sinceBoot();
    // A quarter second is not a whole second, so the first call is at start + 0.25 exactly, not
    // rounded up.
    odd.start(seconds(0.25), [&] { ticks.push_back(time.sinceBoot()); });
    time.advanceSeconds(0.5);
    EXPECT_EQ(ticks, (std::vector<BootTime> { oddStart + seconds(0.25), oddStart + seconds(0.5) }));
    odd.stop();
    // After stop, a further second adds no calls.
    time.advanceSeconds(1);
    EXPECT_EQ(ticks.size(), 2u);
}

TEST(RepeatingTimer, LateCallsDoNotShiftTheScheduleAndASleepIsMadeUpOnce)
{
    VirtualTime time;
    LateScheduler late(time);
    late.lateness = std::chrono::milliseconds(40);
    RepeatingTimer timer(late, time);
    const BootTime begin = time.sinceBoot();
    std::vector<double> calls;
    timer.start(seconds(5), [&] { calls.push_back(toSeconds(time.sinceBoot() - begin)); });
    // To 10.1 s: calls at 5.04 and 10.04, not 10.08, so each next deadline counts from the planned
    // one, not from when the late call ran.
    time.advanceSeconds(10.1);
    EXPECT_EQ(calls, (std::vector<double> { 5.04, 10.04 }));

    // The machine sleeps from 16 to 51, through the calls due at 20 to 50: one call on
    // waking, then the schedule goes on.
    late.lateness = seconds(31);
    time.advanceSeconds(5); // the call at 15.04 arms the one due at 20, which runs at 51
    late.lateness = Duration::zero();
    // Lateness is back to zero before 51, so the call at 51 arms the next for 55 on the 5-second
    // grid, and it runs on time.
    time.advanceSeconds(36);
    EXPECT_EQ(calls, (std::vector<double> { 5.04, 10.04, 15.04, 51 }));
    time.advanceSeconds(4);
    EXPECT_EQ(calls, (std::vector<double> { 5.04, 10.04, 15.04, 51, 55 }));
}
