/*
 * A hand-driven clock and scheduler for tests. Timers live in a map keyed by (boot-time deadline,
 * sequence number), so begin() is always the earliest and equal deadlines run in the order they
 * were scheduled. after() adds an entry and hands back a handle whose cancel erases it, and
 * advance() takes due entries off one at a time, moving both clocks to each deadline before its
 * callback runs.
 */
#include "support/virtualtime.h"

#include <chrono>

namespace zelko::test {

// Builds midnight of the date as sys_days, then adds the time of day and extraNs; the final
// duration_cast truncates nanoseconds the system clock cannot hold.
WallTime utc(int year, int month, int day, int hour, int minute, int second, std::int64_t extraNs)
{
    using namespace std::chrono;
    const sys_days date = year_month_day{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                         std::chrono::day(unsigned(day))};
    return WallTime(duration_cast<system_clock::duration>(date.time_since_epoch() + hours(hour)
                                                           + minutes(minute) + std::chrono::seconds(second)
                                                           + nanoseconds(extraNs)));
}

VirtualTime::VirtualTime() : m_wall(utc(2024, 1, 1)), m_boot(std::chrono::seconds(1000)) {}

VirtualTime::~VirtualTime()
{
    // A handle's cancel closure captures this, so handles that outlive the scheduler are marked
    // done and lose that closure before the map goes away.
    for (auto &[key, entry] : m_entries) {
        entry.state->done = true;
        entry.state->cancel = nullptr;
    }
}

TimerHandle VirtualTime::after(Duration delay, std::function<void()> callback)
{
    // Negative delays clamp to zero, so a deadline is never before the current boot time and
    // nextDelay never goes negative.
    const auto key = std::make_pair(m_boot + std::max(delay, Duration::zero()), m_sequence++);
    auto state = std::make_shared<TimerHandle::State>();
    state->cancel = [this, key] { m_entries.erase(key); };
    m_entries.emplace(key, Entry{std::move(callback), state});
    return TimerHandle(std::move(state));
}

void VirtualTime::advance(Duration d)
{
    const auto target = m_boot + std::max(d, Duration::zero());
    // begin() is re-read on each pass, so a callback that schedules a timer due by the target also
    // runs in this same advance.
    while (!m_entries.empty() && m_entries.begin()->first.first <= target) {
        // Extracting before the call lets the callback cancel or schedule timers without touching
        // an entry that is running.
        auto node = m_entries.extract(m_entries.begin());
        const auto step = node.key().first - m_boot;
        m_boot += step;
        m_wall += std::chrono::duration_cast<WallTime::duration>(step);
        node.mapped().state->done = true;
        node.mapped().state->cancel = nullptr;
        node.mapped().callback();
    }
    // The clocks stop at the last deadline run; the remainder moves them to the target. Example:
    // at 1000 s with timers at +2 s and +7 s, advance(5 s) runs the first at 1002 s, then adds 3 s
    // more.
    const auto rest = target - m_boot;
    m_boot = target;
    m_wall += std::chrono::duration_cast<WallTime::duration>(rest);
}

std::optional<Duration> VirtualTime::nextDelay() const
{
    if (m_entries.empty())
        return std::nullopt;
    return m_entries.begin()->first.first - m_boot;
}

} // namespace zelko::test
