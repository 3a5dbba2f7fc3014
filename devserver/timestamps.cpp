#include "devserver/timestamps.h"

#include <algorithm>
#include <limits>

namespace zelko::devserver {

std::uint64_t Timestamps::wallNanoseconds() const
{
    const auto ns
        = std::chrono::duration_cast<std::chrono::nanoseconds>(m_clock.now().time_since_epoch())
              .count();
    return ns > 0 ? std::uint64_t(ns) : 0;
}

std::uint64_t Timestamps::current()
{
    m_last = std::max(m_last, wallNanoseconds());
    return m_last;
}

std::uint64_t Timestamps::next()
{
    m_last = std::max(m_last + 1, wallNanoseconds());
    return m_last;
}

bool Timestamps::observe(std::uint64_t ts)
{
    // A restarted server catches up with what its clients saw, but one client must not be able
    // to push every other client's time stamps towards the end of the range.
    if (ts > wallNanoseconds() + maxAheadNs)
        return false;
    m_last = std::max(m_last, ts);
    return true;
}

} // namespace zelko::devserver
