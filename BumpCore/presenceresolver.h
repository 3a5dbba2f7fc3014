#pragma once

#include "BumpCore/modeltypes.h"

namespace zelko {

/// What the machine observed at one sample: the facts that decide the user's state.
struct PresenceSignals {
    /// The machine sleeps, the login session is switched out or the screen is locked.
    bool hardAway = false;
    /// The call rule holds (see `CallRule::inCall`).
    bool inCall = false;
    /// Seconds since the last keyboard, mouse or other input event.
    double idleSeconds = 0;
    /// The user is focused: chosen by hand, or the desktop's Do Not Disturb.
    bool focusActive = false;

    bool operator==(const PresenceSignals &) const = default;
};

/// Turns signals into a state. Pure; safe from any thread.
namespace PresenceResolver {

/// Seconds without input after which the user counts as away.
inline constexpr double idleThreshold = 300;

/// The first rule that holds decides: hard away, then a call, then idleness, then focus,
/// then online. So a locked screen beats a running call, a call beats a long idle time (a
/// listener makes no input), and idleness beats focus.
constexpr PresenceState resolve(const PresenceSignals &signals)
{
    if (signals.hardAway)
        return PresenceState::away;
    if (signals.inCall)
        return PresenceState::call;
    // Written as ">=" on purpose: a NaN from a broken idle source compares false and so
    // never makes anyone away.
    if (signals.idleSeconds >= idleThreshold)
        return PresenceState::away;
    if (signals.focusActive)
        return PresenceState::focus;
    return PresenceState::online;
}

} // namespace PresenceResolver
} // namespace zelko
