#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace zelko {

/// Wall-clock time, with the precision of the system clock (not rounded to milliseconds).
using WallTime = std::chrono::system_clock::time_point;
/// A span of time; fractions of a second are kept.
using Duration = std::chrono::nanoseconds;
/// A point on a monotonic clock that keeps counting while the machine sleeps.
using BootTime = std::chrono::nanoseconds;

/// Seconds as a `Duration`, e.g. `seconds(0.9)`.
constexpr Duration seconds(double s)
{
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

/// Seconds of a `Duration` as a floating-point number.
constexpr double toSeconds(Duration d)
{
    return std::chrono::duration<double>(d).count();
}

/// Milliseconds since 1970 as a double with the fraction kept (1.5 ms stays 1.5).
double millisecondsSince1970(WallTime t);

/// The source of "now". Production reads the system; tests move time by hand.
class Clock {
public:
    virtual ~Clock() = default;
    /// Calendar time: time stamps sent to the backend, the local hour.
    virtual WallTime now() const = 0;
    /// Time on a monotonic clock that keeps counting while the machine sleeps.
    virtual BootTime sinceBoot() const = 0;
};

/// A scheduled callback. Move-only; destroying the handle cancels the callback, so a
/// "task that sleeps, then acts" is simply a `TimerHandle` member of its owner.
class TimerHandle {
public:
    TimerHandle() = default;
    ~TimerHandle() { cancel(); }
    TimerHandle(TimerHandle &&other) noexcept : m_cancel(std::move(other.m_cancel)) { }
    TimerHandle &operator=(TimerHandle &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::move(other.m_cancel);
        }
        return *this;
    }
    TimerHandle(const TimerHandle &) = delete;
    TimerHandle &operator=(const TimerHandle &) = delete;

    /// Cancels the callback if it has not run yet. Safe to call more than once.
    void cancel();
    /// True while the callback is scheduled and has neither run nor been cancelled.
    bool isActive() const;

    struct State {
        bool done = false;
        std::function<void()> cancel;
    };
    explicit TimerHandle(std::shared_ptr<State> state) : m_cancel(std::move(state)) { }

private:
    std::shared_ptr<State> m_cancel;
};

/// Runs callbacks after a delay, on the thread's event loop. Delays are measured on the
/// clock that keeps counting while the machine sleeps.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    /// Calls `callback` once, `delay` from now (a negative delay counts as zero). The
    /// callback never runs inside `after` itself.
    [[nodiscard]] virtual TimerHandle after(Duration delay, std::function<void()> callback) = 0;
};

/// Calls a callback again and again, `period` apart, on a schedule that does not drift: each
/// call is due one period after the previous one was due, however late that one ran, so a
/// call is never early and none is left out. A call that comes more than a whole period late
/// (the machine slept through it) is made once, and the schedule goes on from there.
///
/// Periods of whole seconds lie on the whole seconds of the boot clock, so that every such
/// timer in the process (a 3-second and a 5-second one, say) wakes it in the same moments
/// where their schedules meet, instead of at phases that happen to be apart: the first call
/// may therefore come up to a second after `period`, never before it.
///
/// Stopping or destroying the timer cancels the next call. Main thread only, like the
/// scheduler.
class RepeatingTimer {
public:
    RepeatingTimer(Scheduler &scheduler, const Clock &clock);
    RepeatingTimer(const RepeatingTimer &) = delete;
    RepeatingTimer &operator=(const RepeatingTimer &) = delete;

    /// Starts (or restarts) the schedule: the first call `period` from now, rounded up to a
    /// whole second of the boot clock when `period` is a whole number of seconds.
    void start(Duration period, std::function<void()> callback);
    void stop();
    bool isActive() const { return m_timer.isActive(); }
    /// When the next call is due, on the boot clock; only meaningful while active.
    BootTime nextDue() const { return m_due; }

    /// The first moment of the schedule of a timer of `period` started at `now`.
    static BootTime firstDue(BootTime now, Duration period);

private:
    void arm();
    void fire();

    Scheduler &m_scheduler;
    const Clock &m_clock;
    Duration m_period {};
    BootTime m_due {};
    std::function<void()> m_callback;
    TimerHandle m_timer;
};

/// The machine's clocks: `system_clock` and CLOCK_BOOTTIME.
class SystemClock final : public Clock {
public:
    WallTime now() const override;
    BootTime sinceBoot() const override;
};

/// The production scheduler: one timerfd on CLOCK_BOOTTIME watched by the Qt event loop, so a
/// delay that spans a suspend ends on time after resume.
///
/// A delay may end up to 1 % of its length late (at most 50 ms), so that deadlines close to
/// one another end in one wake-up of the process instead of several; a zero delay is never
/// late. Callbacks still run in deadline order.
///
/// With repeating timers on whole seconds (`RepeatingTimer`), that makes the periodic work
/// of the whole application share its wake-ups.
class BootTimeScheduler final : public Scheduler {
public:
    BootTimeScheduler();
    ~BootTimeScheduler() override;
    BootTimeScheduler(const BootTimeScheduler &) = delete;
    BootTimeScheduler &operator=(const BootTimeScheduler &) = delete;

    TimerHandle after(Duration delay, std::function<void()> callback) override;

    /// How late a callback scheduled with `delay` may run.
    static Duration slackFor(Duration delay);

    /// A pending callback as the wake-up rule sees it: due at `deadline`, not to run after
    /// `latest`.
    struct Due {
        BootTime deadline;
        BootTime latest;
    };
    /// When to wake for `pending` (in deadline order, not empty): at the deadline of the last
    /// of the leading callbacks that can all run in one wake-up without any of them running
    /// early or later than it allows. Every callback due by then runs in that wake-up.
    static BootTime wakeUpFor(const std::vector<Due> &pending);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace zelko
