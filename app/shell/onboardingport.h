#pragma once

#include <QString>

#include <functional>

namespace zelko {

/// What the application delegate asks of the open onboarding window and its model.
class OnboardingPort {
public:
    virtual ~OnboardingPort() = default;

    /// Brings the application forward and the window to the front, with the keyboard focus.
    virtual void show() = 0;
    /// Takes the window off the screen without reporting a close.
    virtual void orderOut() = 0;
    /// Told when the user closes the window; an empty handler reports nothing.
    virtual void setOnClose(std::function<void()> handler) = 0;
    /// The model shows the gate that waits for a first friend.
    virtual bool isAtGate() const = 0;
    /// The model's invitation code field.
    virtual QString code() const = 0;
    virtual void setCode(const QString &code) = 0;
    /// Calls the model's own `done` service.
    virtual void done() = 0;
};

} // namespace zelko
