#include "app/protocol/backoff.h"

#include <algorithm>

namespace zelko::protocol {

Duration Backoff::next(double random)
{
    // Past 2^20 × initial every sensible ceiling is reached; stop doubling before the
    // multiplication could overflow.
    const int exponent = std::min(m_failures, 20);
    const Duration ceiling = std::min(m_initial * (std::int64_t(1) << exponent), m_maximum);
    ++m_failures;
    const double fraction = std::clamp(random, 0.0, 1.0);
    return std::chrono::duration_cast<Duration>(ceiling * fraction);
}

} // namespace zelko::protocol
