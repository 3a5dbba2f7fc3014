#pragma once

#include "platform/clock.h"

#include <cstdint>

namespace zelko::devserver {

/// The server's logical time stamps: nanoseconds of wall time, strictly increasing with every
/// write, never below a time stamp a client says it has seen (so a restarted server never
/// serves a client data "older" than what it already has).
class Timestamps {
public:
    explicit Timestamps(const Clock &clock) : m_clock(clock) { }

    /// The time stamp of the latest write (or of now, when time has moved past it).
    std::uint64_t current();
    /// A new time stamp, greater than every one handed out before.
    std::uint64_t next();
    /// Moves the time stamps up to one that a client has observed. A time stamp more than a
    /// day ahead of the wall clock is ignored (false).
    bool observe(std::uint64_t ts);

    static constexpr std::uint64_t maxAheadNs = 24ull * 3600 * 1000'000'000;

private:
    std::uint64_t wallNanoseconds() const;

    const Clock &m_clock;
    std::uint64_t m_last = 0;
};

} // namespace zelko::devserver
