#pragma once

#include "platform/clock.h"

#include <cstdint>

namespace zelko::devserver {

/// Every rule of the local backend that is a number, in one place. The server's own time
/// spans can be shortened from the command line for end-to-end tests (`--hold-seconds`).
struct Policy {
    /// A device counts for its user's presence while heard from within this span.
    Duration presenceWindow = seconds(45);
    /// A bump to an away friend waits this long for them to come back online, then expires.
    Duration holdDuration = seconds(600);
    /// An invitation code can be redeemed for this long after it was created.
    Duration inviteLifetime = seconds(7 * 24 * 3600);
    /// `bumps:sent` lists the bumps of this last span.
    Duration sentWindow = seconds(24 * 3600);
    /// Lifetime of a signed identity token.
    Duration identityTokenLifetime = seconds(900);
    /// How often time-driven changes (quiet devices, expiring holds) are looked for; well
    /// under the five seconds within which subscribers must see them.
    Duration sweepInterval = seconds(1);
    /// A server Ping goes out after this much silence towards a client.
    Duration pingAfterSilence = seconds(15);
    /// PBKDF2-HMAC-SHA256 rounds for new password hashes.
    int passwordIterations = 100000;
};

/// Limits on what a client may send.
struct Limits {
    static constexpr std::int64_t maxPhotoBytes = std::int64_t { 5 } * 1024 * 1024;
    static constexpr std::int64_t maxWebSocketMessage = std::int64_t { 256 } * 1024;
    static constexpr std::int64_t maxAuthBody = std::int64_t { 64 } * 1024;
    static constexpr int minPassword = 8;
    static constexpr int maxPassword = 128;
    static constexpr int maxDisplayName = 64;
    static constexpr int maxDeviceId = 200;
    static constexpr int maxValueDepth = 32;
};

} // namespace zelko::devserver
