#pragma once

#include "platform/clock.h"

#include <cstdint>
#include <map>
#include <optional>

namespace zelko::test {

/// A clock and scheduler whose time moves only when a test says so. `advance` runs every
/// callback that falls due, in deadline order (first-come among equal deadlines), with the
/// clock set to each callback's deadline while it runs.
class VirtualTime final : public Clock, public Scheduler {
public:
    /// Starts at 1 January 2024 00:00:00 UTC on the wall clock and 1000 s after boot.
    VirtualTime();
    ~VirtualTime() override;

    WallTime now() const override { return m_wall; }
    BootTime sinceBoot() const override { return m_boot; }
    TimerHandle after(Duration delay, std::function<void()> callback) override;

    /// Moves both clocks forward by `d`, running what falls due on the way.
    void advance(Duration d);
    void advanceSeconds(double s) { advance(seconds(s)); }
    /// Runs callbacks due now (delay zero) without moving time.
    void runDue() { advance(Duration::zero()); }
    /// Sets the wall clock (the calendar) without running anything; boot time is unchanged.
    void setWallTime(WallTime t) { m_wall = t; }

    /// How many callbacks are scheduled and not yet run or cancelled.
    std::size_t pendingCount() const { return m_entries.size(); }
    /// The delay until the earliest scheduled callback, if any.
    std::optional<Duration> nextDelay() const;

private:
    struct Entry {
        std::function<void()> callback;
        std::shared_ptr<TimerHandle::State> state;
    };
    WallTime m_wall;
    BootTime m_boot;
    std::uint64_t m_sequence = 0;
    std::map<std::pair<BootTime, std::uint64_t>, Entry> m_entries;
};

/// The wall time of a UTC calendar moment, with an optional fraction of a millisecond in ns.
WallTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
             std::int64_t extraNanoseconds = 0);

} // namespace zelko::test
