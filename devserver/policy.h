#pragma once

#include "platform/clock.h"

#include <cstdint>

namespace zelko::devserver {

/// A rate as a token bucket: `burst` at once, then `perSecond` more each second.
struct Rate {
    double burst;
    double perSecond;
};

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
    /// Worker threads that hash passwords, off the event loop. A burst of sign-ins waits for
    /// them in turn instead of taking every core.
    int hashThreads = 4;
    /// Password hashes waiting for a worker thread (about 2 s of work on 4 threads); a sign-in
    /// or sign-up beyond is refused with 503. One person signs in once; the load benchmark
    /// signs up 8 at a time.
    int maxWaitingHashes = 64;
    /// Open connections, HTTP and real-time together; one more is answered 503 and closed. The
    /// application holds one real-time connection and now and then an HTTP one; the load
    /// benchmark holds 200 to 500. Below the usual limit of 1 024 file descriptors, so that a
    /// flood meets this cap before that limit.
    int maxConnections = 900;
    /// An HTTP request's headers must have arrived this long after the connection opened (or
    /// after the previous answer on a kept-alive one went out), or the connection is closed.
    Duration headerTimeout = seconds(10);
    /// While an HTTP answer is going out, the server looks this often whether its client took
    /// any more of it; one that took none for `headerTimeout` is cut.
    Duration answerCheck = seconds(1);
    /// An HTTP request's body must have arrived this long after its headers.
    Duration bodyTimeout = seconds(30);
    /// A real-time connection holding more than this many bytes its client has not taken yet
    /// (answers, pongs, anything written to it) is closed; the client reconnects and starts
    /// from fresh results.
    std::int64_t maxUnsentBytes = std::int64_t { 4 } * 1024 * 1024;
    /// A connection closed for its unsent data is cut this long after, if the client has not
    /// completed the close by then.
    Duration closeGrace = seconds(5);
    /// Out of file descriptors, the listener tries again after this long.
    Duration acceptRetry = seconds(1);
};

/// Limits on what a client may send.
struct Limits {
    static constexpr std::int64_t maxPhotoBytes = std::int64_t { 5 } * 1024 * 1024;
    static constexpr std::int64_t maxWebSocketMessage = std::int64_t { 256 } * 1024;
    /// The body of any request but a photo upload (sign-in, sign-up, an unknown address).
    static constexpr std::int64_t maxAuthBody = std::int64_t { 64 } * 1024;
    /// The request line and headers of one HTTP request.
    static constexpr std::int64_t maxRequestHeaderBytes = std::int64_t { 16 } * 1024;
    /// Everything after the sizes in the chunk lines of one chunked body: extensions, which
    /// are skipped, so no client needs them (the trailers have the header limit).
    static constexpr std::int64_t maxChunkExtensionBytes = std::int64_t { 16 } * 1024;
    static constexpr int minPassword = 8;
    static constexpr int maxPassword = 128;
    static constexpr int maxDisplayName = 64;
    static constexpr int maxDeviceId = 200;
    static constexpr int maxValueDepth = 32;
    /// Requests on one HTTP connection. The application makes a handful a minute, the load
    /// benchmark's set-up about 10 a second on each of its connections.
    static constexpr Rate httpRequests { 100, 20 };
    /// Frames on one real-time connection, together: each fragment of a message, pings and
    /// pongs. The application sends about one a second at most (a bump, a heartbeat every 20 s),
    /// each message in one frame; a burst of clicks is one bump.
    static constexpr Rate webSocketMessages { 1000, 100 };
};

} // namespace zelko::devserver
