#include "windowtestsupport.h"

#include "app/onboarding/onboardingview.h"
#include "app/onboarding/onboardingwindow.h"
#include "app/onboarding/stepscreen.h"

#include <QApplication>
#include <QTest>

namespace zelko::test {

SteppedAnimationDriver &animationDriver()
{
    // Never destroyed: it must not outlive the application's animation timer at exit.
    static auto *driver = new SteppedAnimationDriver;
    return *driver;
}

WindowFixture::WindowFixture(OnboardingModel::Step step)
{
    model->setStep(step);
    controller = std::make_unique<OnboardingWindowController>(std::move(model), time);
    controller->onClose = [this] { ++closed; };
}

WindowFixture::~WindowFixture()
{
    controller.reset();
    // The window and the model go on the next turn of the loop; they must be gone before the
    // virtual time and the fakes they refer to.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

OnboardingView &WindowFixture::view() const
{
    return *window().view();
}

StepScreen &WindowFixture::screen() const
{
    return *view().stepContent();
}

void WindowFixture::show()
{
    controller->show();
    QApplication::setActiveWindow(&window());
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window()));
    settle();
}

void WindowFixture::go(OnboardingModel::Step step)
{
    m().setStep(step);
    settle();
}

void WindowFixture::settle()
{
    animationDriver().advanceBy(1000);
    time.advanceSeconds(1);
}

} // namespace zelko::test
