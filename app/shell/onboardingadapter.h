#pragma once

#include "app/onboarding/onboardingservices.h"
#include "app/onboarding/onboardingwindowcontroller.h"
#include "app/shell/onboardingport.h"

#include <memory>

namespace zelko {

class AppDelegate;

/// The application delegate's view of the onboarding window controller and its model.
class OnboardingAdapter final : public OnboardingPort {
public:
    explicit OnboardingAdapter(std::unique_ptr<OnboardingWindowController> controller);

    void show() override;
    void orderOut() override;
    void setOnClose(std::function<void()> handler) override;
    bool isAtGate() const override;
    QString code() const override;
    void setCode(const QString &code) override;
    void done() override;

    OnboardingWindowController &controller() const { return *m_controller; }

private:
    std::unique_ptr<OnboardingWindowController> m_controller;
};

/// The nine services that onboarding reaches the application through, each one the
/// delegate's operation of the same name. They hold the delegate weakly: once it is gone the
/// asynchronous ones fail, `hasFriends` answers false and `done` does nothing.
OnboardingServices onboardingServices(AppDelegate &delegate);

} // namespace zelko
