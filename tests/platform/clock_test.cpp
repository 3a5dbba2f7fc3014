#include "platform/clock.h"
#include "support/virtualtime.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace zelko;
using zelko::test::VirtualTime;

TEST(VirtualTime, RunsDueCallbacksInDeadlineOrderWithTheClockAtEachDeadline)
{
    VirtualTime time;
    const auto start = time.sinceBoot();
    std::vector<std::pair<int, double>> ran;
    auto record = [&](int id) {
        return [&, id] { ran.emplace_back(id, toSeconds(time.sinceBoot() - start)); };
    };
    auto a = time.after(seconds(2), record(1));
    auto b = time.after(seconds(1), record(2));
    auto c = time.after(seconds(1), record(3)); // same deadline: first come, first run
    auto d = time.after(seconds(5), record(4));

    time.advanceSeconds(1.999);
    EXPECT_EQ(ran, (std::vector<std::pair<int, double>> { { 2, 1.0 }, { 3, 1.0 } }));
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
    kept.cancel();
    {
        auto dropped = time.after(seconds(1), [&] { ++ran; });
    }
    time.advanceSeconds(10);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(time.pendingCount(), 0u);
}

TEST(VirtualTime, CallbacksScheduledWhileAdvancingRunWhenDue)
{
    VirtualTime time;
    std::vector<int> ran;
    TimerHandle second;
    auto first = time.after(seconds(1), [&] {
        ran.push_back(1);
        second = time.after(seconds(1), [&] { ran.push_back(2); });
    });
    time.advanceSeconds(1.5);
    EXPECT_EQ(ran, std::vector<int> { 1 });
    time.advanceSeconds(0.5);
    EXPECT_EQ(ran, (std::vector<int> { 1, 2 }));
}

TEST(VirtualTime, WallClockMovesWithBootClock)
{
    VirtualTime time;
    EXPECT_EQ(millisecondsSince1970(time.now()), 1704067200000.0);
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
    auto soon = scheduler.after(Duration::zero(), [&] { ran.push_back(1); });
    auto cancelled = scheduler.after(std::chrono::milliseconds(5), [&] { ran.push_back(3); });
    cancelled.cancel();
    EXPECT_TRUE(ran.empty()) << "never inline";
    QElapsedTimer guard;
    guard.start();
    while (ran.size() < 2 && guard.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(ran, (std::vector<int> { 1, 2 }));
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
    EXPECT_FALSE(handle.isActive());
    handle.cancel();
}

TEST(BootTimeScheduler, SlackIsOnePercentOfTheDelayUpTo50Milliseconds)
{
    using std::chrono::milliseconds;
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
    EXPECT_LT(ranAt[0], milliseconds(100)) << "a zero delay waits for nothing";
    EXPECT_GE(ranAt[1], milliseconds(402));
    EXPECT_EQ(queuedAfterFirst, 1);
    EXPECT_GE(ranAt[2], milliseconds(402));
}
