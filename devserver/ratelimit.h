#pragma once

#include "devserver/policy.h"
#include "platform/clock.h"

#include <algorithm>

namespace zelko::devserver {

/// A token bucket over the injected clock: `rate.burst` at once, then `rate.perSecond` more
/// each second, never more than `rate.burst` in hand.
class RateLimit {
public:
    RateLimit(const Clock &clock, Rate rate)
        : m_clock(clock), m_rate(rate), m_tokens(rate.burst), m_last(clock.sinceBoot())
    {
    }

    /// Takes one token; false when none is left.
    bool take()
    {
        const BootTime now = m_clock.sinceBoot();
        m_tokens = std::min(m_rate.burst, m_tokens + toSeconds(now - m_last) * m_rate.perSecond);
        m_last = now;
        if (m_tokens < 1)
            return false;
        m_tokens -= 1;
        return true;
    }

private:
    const Clock &m_clock;
    Rate m_rate;
    double m_tokens;
    BootTime m_last;
};

} // namespace zelko::devserver
