/*
 * Checks the awaitable primitives from QCoro coroutines. A Promise resumes its awaiting coroutine
 * inline when it resolves or rejects, and breaks the waiter when dropped unsettled. sleepFor and
 * LoopHandle sleep on a Scheduler, here the test's VirtualTime, so delays elapse only when the
 * test advances it.
 */
#include "platform/async.h"
#include "support/virtualtime.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace zelko;

TEST(Promise, ResolvesInlineAndRejects)
{
    Promise<int> promise;
    int got = 0;
    auto task = [](Future<int> f, int &out) -> QCoro::Task<> { out = co_await f; }(promise.future(), got);
    // The coroutine is suspended on the future: got stays 0 until resolve, and resolve sets it to
    // 7 before returning.
    EXPECT_EQ(got, 0);
    promise.resolve(7);
    EXPECT_EQ(got, 7);
    // A promise settles once; a later resolve leaves the value at 7.
    promise.resolve(8); // settled once
    EXPECT_EQ(got, 7);

    Promise<void> failing;
    std::string error;
    auto t2 = [](Future<void> f, std::string &out) -> QCoro::Task<> {
        try {
            co_await f;
        } catch (const std::exception &e) {
            out = e.what();
        }
    }(failing.future(), error);
    // The rejection's exception is rethrown at the co_await and caught there, with its message
    // "boom".
    failing.reject(std::runtime_error("boom"));
    EXPECT_EQ(error, "boom");
}

TEST(Promise, DroppedUnsettledPromiseBreaksTheWaiter)
{
    bool broken = false;
    QCoro::Task<> task;
    {
        Promise<int> promise;
        task = [](Future<int> f, bool &out) -> QCoro::Task<> {
            try {
                co_await f;
            } catch (const BrokenPromise &) {
                out = true;
            }
        }(promise.future(), broken);
    }
    // Destroying the promise while unsettled throws BrokenPromise in the waiter before the scope
    // ends.
    EXPECT_TRUE(broken);
}

TEST(SleepFor, ResumesAfterTheDelayInVirtualTime)
{
    test::VirtualTime time;
    bool woke = false;
    auto task = [](Scheduler &s, bool &out) -> QCoro::Task<> {
        co_await sleepFor(s, seconds(720));
        out = true;
    }(time, woke);
    // A 720 s sleep has not woken after 719.9 s and wakes on the next 0.1 s.
    time.advanceSeconds(719.9);
    EXPECT_FALSE(woke);
    time.advanceSeconds(0.1);
    EXPECT_TRUE(woke);
}

TEST(LoopHandle, SleepsOnTheSchedulerAndCancelWakesAtOnce)
{
    test::VirtualTime time;
    auto handle = std::make_shared<LoopHandle>(time);
    int rounds = 0;
    bool finished = false;
    auto task = [](std::shared_ptr<LoopHandle> h, int &n, bool &done) -> QCoro::Task<> {
        while (!h->isCancelled()) {
            co_await h->sleep(seconds(15));
            if (!h->isCancelled())
                ++n;
        }
        done = true;
    }(handle, rounds, finished);

    time.advanceSeconds(14.9);
    EXPECT_EQ(rounds, 0);
    time.advanceSeconds(0.1);
    EXPECT_EQ(rounds, 1);
    time.advanceSeconds(15);
    EXPECT_EQ(rounds, 2);

    // Cancelling mid-sleep resumes the loop at once: the round is not counted, the task finishes,
    // and no timer remains pending.
    handle->cancel(); // mid-sleep: the loop ends now, not at its next timer
    EXPECT_TRUE(finished);
    EXPECT_EQ(time.pendingCount(), 0u);
    EXPECT_EQ(rounds, 2);
}
