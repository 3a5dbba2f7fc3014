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
    EXPECT_EQ(got, 0);
    promise.resolve(7);
    EXPECT_EQ(got, 7);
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
    time.advanceSeconds(719.9);
    EXPECT_FALSE(woke);
    time.advanceSeconds(0.1);
    EXPECT_TRUE(woke);
}
