/*
 * Connects the onboarding window controller and the delegate in both directions: OnboardingAdapter
 * forwards the delegate's port calls to the controller and its model, and onboardingServices
 * builds the callbacks through which the model reaches the delegate, each checking at call time
 * that the delegate still exists.
 */
#include "app/shell/onboardingadapter.h"

#include "app/shell/appdelegate.h"
#include "platform/async.h"

#include <QPointer>

namespace zelko {

OnboardingAdapter::OnboardingAdapter(std::unique_ptr<OnboardingWindowController> controller)
    : m_controller(std::move(controller))
{
}

void OnboardingAdapter::show()
{
    m_controller->show();
}

void OnboardingAdapter::orderOut()
{
    m_controller->orderOut();
}

void OnboardingAdapter::setOnClose(std::function<void()> handler)
{
    // Stored straight into the controller's public onClose member, replacing any earlier handler.
    m_controller->onClose = std::move(handler);
}

bool OnboardingAdapter::isAtGate() const
{
    return m_controller->model().step() == OnboardingModel::Step::gate;
}

QString OnboardingAdapter::code() const
{
    return m_controller->model().code();
}

void OnboardingAdapter::setCode(const QString &code)
{
    m_controller->model().setCode(code);
}

void OnboardingAdapter::done()
{
    // The model's own service, so that onboarding ends exactly as when its flow ends.
    const auto done = m_controller->model().services().done;
    // A model without a done service is skipped rather than called, since calling an empty
    // std::function throws std::bad_function_call.
    if (done)
        done();
}

namespace {

/// The delegate, or the error an abandoned operation ends with.
AppDelegate &require(const QPointer<AppDelegate> &delegate)
{
    // QPointer turns null once the delegate is destroyed, so the service call throws BrokenPromise
    // instead of reaching a destroyed object.
    if (!delegate)
        throw BrokenPromise();
    return *delegate;
}

} // namespace

OnboardingServices onboardingServices(AppDelegate &delegate)
{
    // Each lambda copies this QPointer, so every service checks the same weak reference when it is
    // called, not when it is built.
    const QPointer<AppDelegate> d(&delegate);
    OnboardingServices s;
    s.signUp = [d](QString email, QString password, QString username, QString displayName) {
        return require(d).onboardingSignUp(
            std::move(email), std::move(password), std::move(username), std::move(displayName));
    };
    s.signIn = [d](QString username, QString password) {
        return require(d).onboardingSignIn(std::move(username), std::move(password));
    };
    s.usernameAvailable = [d](QString username) {
        return require(d).onboardingUsernameAvailable(std::move(username));
    };
    s.redeem = [d](QString code) { return require(d).onboardingRedeem(std::move(code)); };
    s.uploadPhoto
        = [d](QByteArray jpeg) { return require(d).onboardingUploadPhoto(std::move(jpeg)); };
    s.createInviteLink = [d] { return require(d).onboardingCreateInviteLink(); };
    s.requestFriend
        = [d](QString username) { return require(d).onboardingRequestFriend(std::move(username)); };
    s.hasFriends = [d] { return d && d->onboardingHasFriends(); };
    s.done = [d] {
        if (d)
            d->finishOnboarding();
    };
    return s;
}

} // namespace zelko
