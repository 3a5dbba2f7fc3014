#pragma once

#include "platform/clock.h"

#include <chrono>

namespace zelko {

/// The shell's timings, in one place.
struct ShellPolicy {
    /// The longest a quit or a sign-out waits for `presence:leave`: a lost connection must not
    /// keep the application from ending or the user from signing out.
    static constexpr Duration leaveBound = std::chrono::seconds(3);
    /// The pause between an accepted invitation and the flash on the inviter's face, so that
    /// the friends snapshot that brings the inviter has a moment to arrive.
    static constexpr Duration redeemFlashDelay = std::chrono::milliseconds(400);
    /// A stored session that could not be checked at start (no network, the account service
    /// unreachable, failing, or asking to be asked again later) is checked again after a wait
    /// drawn at random below a ceiling that starts here and doubles with each failure up to
    /// the maximum.
    static constexpr Duration restoreRetryInitial = std::chrono::seconds(2);
    static constexpr Duration restoreRetryMaximum = std::chrono::seconds(60);
    /// The longest wait that an answer's `Retry-After` may impose on that check: longer than
    /// the backoff's, short enough that a server asking for hours does not leave the user
    /// with nothing on screen for that long.
    static constexpr Duration restoreRetryAfterMaximum = std::chrono::minutes(5);
    /// The interval between presence heartbeats.
    static constexpr Duration heartbeatInterval = std::chrono::seconds(15);

    // Bubble lifetimes in seconds (the notch controller takes seconds).
    static constexpr double joinedSeconds = 3.0;
    static constexpr double missedSeconds = 2.0;
    static constexpr double addedYouSeconds = 3.0;
    static constexpr double inviteFailureSeconds = 3.0;
    static constexpr double linkWordSeconds = 2.0;
    static constexpr double soundWordSeconds = 2.0;
};

/// The user-defaults keys the shell reads and writes.
struct ShellKeys {
    static constexpr const char *soundEnabled = "soundEnabled";
    static constexpr const char *focusDetectionEnabled = "focusDetectionEnabled";
};

} // namespace zelko
