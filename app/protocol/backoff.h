#pragma once

#include "platform/clock.h"

namespace zelko::protocol {

/// Reconnect delays with full jitter: the n-th consecutive failure waits a uniformly random
/// fraction of min(initial × 2^n, maximum). The randomness is passed in, so the value type is
/// deterministic under test.
class Backoff {
public:
    constexpr Backoff(Duration initial, Duration maximum) : m_initial(initial), m_maximum(maximum)
    {
    }

    /// The delay before the next attempt; `random` is a fraction in [0, 1). Counts a failure.
    Duration next(double random);
    /// Forgets the failures counted so far.
    void reset() { m_failures = 0; }
    /// Failures counted since the last reset.
    int failures() const { return m_failures; }

private:
    Duration m_initial;
    Duration m_maximum;
    int m_failures = 0;
};

} // namespace zelko::protocol
