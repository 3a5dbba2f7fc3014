#pragma once

#include "BumpCore/modeltypes.h"

#include <functional>

namespace zelko {

class PresenceReporter;

/// What the application delegate asks of the local presence engine, which exists exactly
/// while someone is signed in and owns its presence reporter.
class PresencePort {
public:
    virtual ~PresencePort() = default;

    virtual void start() = 0;
    virtual void stop() = 0;
    /// Samples, resolves and reports at once; `state()` then holds the result.
    virtual void evaluate() = 0;
    virtual PresenceState state() const = 0;
    virtual bool manualFocus() const = 0;
    virtual void setManualFocus(bool on) = 0;
    /// Told on each change of `state()`.
    virtual void setOnState(std::function<void(PresenceState)> handler) = 0;
    /// The reporter the engine feeds; sign-out and quit await its `leave()`.
    virtual PresenceReporter &reporter() = 0;
};

} // namespace zelko
