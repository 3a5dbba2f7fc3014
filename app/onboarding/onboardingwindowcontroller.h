#pragma once

#include "app/onboarding/onboardingmodel.h"
#include "platform/clock.h"

#include <QObject>

#include <functional>
#include <memory>

namespace zelko {

class OnboardingWindow;

/// Owns the onboarding window and the model it shows, for as long as onboarding is open. It
/// builds the window centred on the screen without showing it, and reports through `onClose`
/// when the user closes it (close cross, window manager, Alt+F4) — never when the application
/// orders it out.
///
/// Releasing the controller is safe from inside `onClose` or from any action of the model
/// (such as `done`): the window and the model go once the event being handled has finished.
class OnboardingWindowController : public QObject {
    Q_OBJECT

public:
    /// `scheduler` times the window's focus delay and must outlive the controller.
    OnboardingWindowController(
        std::unique_ptr<OnboardingModel> model, Scheduler &scheduler, QObject *parent = nullptr);
    ~OnboardingWindowController() override;

    OnboardingWindow &window() const { return *m_window; }
    OnboardingModel &model() const { return *m_model; }

    /// Brings the window to the front with the keyboard focus.
    void show();
    /// Takes the window off the screen without closing it: `onClose` is not called.
    void orderOut();
    /// Closes the window as its close cross does, calling `onClose` when it is set.
    void close();

    /// Called when the window is closing; set and cleared by the application. Clearing it
    /// before ordering the window out keeps a later close from reporting anything.
    std::function<void()> onClose;

private:
    struct DeleteLater {
        void operator()(QObject *object) const;
    };
    std::unique_ptr<OnboardingModel, DeleteLater> m_model;
    std::unique_ptr<OnboardingWindow, DeleteLater> m_window;
};

} // namespace zelko
