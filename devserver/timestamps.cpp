#include "devserver/timestamps.h"

#include <algorithm>
#include <limits>

namespace zelko::devserver {

std::uint64_t Timestamps::wallNanoseconds() const
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(m_clock.now().time_since_epoch()).count();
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

void Timestamps::observe(std::uint64_t ts)
{
    // Time stamps must fit a signed 64-bit integer on the client side.
    constexpr auto limit = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    m_last = std::max(m_last, std::min(ts, limit));
}

} // namespace zelko::devserver
