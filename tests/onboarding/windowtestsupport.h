#pragma once

#include <gtest/gtest.h>

#include "BumpUI/animator.h"
#include "app/onboarding/onboardingwindowcontroller.h"
#include "onboardingtestsupport.h"

#include <memory>

namespace zelko {
class OnboardingView;
class OnboardingWindow;
class StepScreen;
} // namespace zelko

namespace zelko::test {

/// The one animation driver of a window test program: time moves only through `advanceBy`.
SteppedAnimationDriver &animationDriver();

/// An onboarding window over a model of fakes, in virtual time. The window is built but not
/// shown; `show()` shows it and makes it the active window.
struct WindowFixture : ModelFixture {
    explicit WindowFixture(OnboardingModel::Step step = OnboardingModel::Step::welcome);
    ~WindowFixture();

    OnboardingModel &m() const { return controller->model(); }
    OnboardingWindow &window() const { return controller->window(); }
    OnboardingView &view() const;
    StepScreen &screen() const;
    /// Shows the window, waits until it is active, and lets the first focus delay pass.
    void show();
    /// Goes to `step` and lets the fade and the focus delay run to their end.
    void go(OnboardingModel::Step step);
    /// Runs every animation to its end.
    void settle();

    std::unique_ptr<OnboardingWindowController> controller;
    int closed = 0;
};

} // namespace zelko::test
