/*
 * Checks the hand-stepped animation driver from the UI test support with linear QVariantAnimations
 * whose value equals the milliseconds they have seen. One test steps time while nothing runs and
 * expects the next animation to start from zero rather than jump ahead. The other starts an
 * animation while another is running and expects each to count only its own time.
 */
#include "BumpUI/animator.h"
#include "tests/ui/uitestsupport.h"

#include <QVariantAnimation>
#include <gtest/gtest.h>

#include <memory>

namespace zelko {
namespace {

/// Starts a linear animation from 0 to `duration` over `duration` milliseconds, so that its
/// value is the time it has seen.
std::unique_ptr<QVariantAnimation> startClock(int duration)
{
    auto animation = std::make_unique<QVariantAnimation>();
    animation->setStartValue(0.0);
    animation->setEndValue(double(duration));
    animation->setDuration(duration);
    animation->start();
    return animation;
}

TEST(SteppedAnimationDriver, TimeSteppedWhileNothingRunsIsNotCounted)
{
    auto &driver = test::animationDriver();
    struct Row {
        const char *what;
        int steps;
        int stepLength;
    };
    for (const Row row : { Row { "one idle step", 1, 200 }, Row { "many idle steps", 20, 10 } }) {
        SCOPED_TRACE(row.what);
        auto first = startClock(100);
        // A 100 ms clock is finished after exactly 100 ms, so nothing is left running before the
        // idle steps.
        driver.advanceBy(100);
        ASSERT_EQ(first->state(), QAbstractAnimation::Stopped);

        for (int i = 0; i < row.steps; ++i)
            driver.advanceBy(row.stepLength); // nothing runs

        // If the idle 200 ms were credited, this 180 ms clock would already be past its end after
        // the next 10 ms step.
        auto second = startClock(180);
        driver.advanceBy(10);
        EXPECT_EQ(second->state(), QAbstractAnimation::Running);
        EXPECT_EQ(second->currentTime(), 10);
        EXPECT_DOUBLE_EQ(second->currentValue().toDouble(), 10.0);
        // 10 + 170 = 180 ms reaches the end exactly.
        driver.advanceBy(170);
        EXPECT_EQ(second->state(), QAbstractAnimation::Stopped);
    }
}

TEST(SteppedAnimationDriver, AnAnimationJoiningARunningOneStartsFromZero)
{
    auto &driver = test::animationDriver();
    auto running = startClock(1000);
    driver.advanceBy(300);
    auto joining = startClock(100);
    driver.advanceBy(40);
    // The first clock has seen 300 + 40 ms and the one that joined only the 40 ms after its start.
    EXPECT_EQ(running->currentTime(), 340);
    EXPECT_EQ(joining->currentTime(), 40);
    // 1000 ms more carries both past their ends (1340 ≥ 1000, 140 ≥ 100), so both stop before they
    // are destroyed.
    driver.advanceBy(1000);
}

} // namespace
} // namespace zelko
