#include "platform/clock.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <sys/timerfd.h>
#include <unistd.h>

namespace zelko {

double millisecondsSince1970(WallTime t)
{
    using namespace std::chrono;
    // Split into whole milliseconds and the rest so that large values keep their fraction.
    const auto sinceEpoch = duration_cast<nanoseconds>(t.time_since_epoch());
    const auto wholeMs = duration_cast<milliseconds>(sinceEpoch);
    const auto restNs = sinceEpoch - duration_cast<nanoseconds>(wholeMs);
    return static_cast<double>(wholeMs.count()) + static_cast<double>(restNs.count()) / 1e6;
}

void TimerHandle::cancel()
{
    if (!m_cancel)
        return;
    auto state = std::move(m_cancel);
    if (!state->done) {
        state->done = true;
        if (auto cancel = std::move(state->cancel))
            cancel();
    }
}

bool TimerHandle::isActive() const
{
    return m_cancel && !m_cancel->done;
}

WallTime SystemClock::now() const
{
    return std::chrono::system_clock::now();
}

static BootTime bootTimeNow()
{
    timespec ts {};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

BootTime SystemClock::sinceBoot() const
{
    return bootTimeNow();
}

struct BootTimeScheduler::Impl {
    struct Entry {
        std::function<void()> callback;
        std::shared_ptr<TimerHandle::State> state;
        BootTime latest; // deadline plus the slack this entry allows
    };
    // Keyed by deadline, then by order of scheduling, so equal deadlines run first-come.
    std::map<std::pair<BootTime, std::uint64_t>, Entry> entries;
    std::uint64_t sequence = 0;
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    std::optional<BootTime> armedFor;

    /// The moment to wake for the entries pending now.
    std::optional<BootTime> wakeUp() const
    {
        if (entries.empty())
            return std::nullopt;
        std::vector<Due> pending;
        pending.reserve(entries.size());
        for (const auto &[key, entry] : entries)
            pending.push_back({ key.first, entry.latest });
        return wakeUpFor(pending);
    }

    void arm()
    {
        const std::optional<BootTime> wake = wakeUp();
        if (wake == armedFor)
            return;
        armedFor = wake;
        itimerspec spec {};
        if (wake) {
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(*wake);
            spec.it_value.tv_sec = secs.count();
            spec.it_value.tv_nsec = (*wake - secs).count();
            if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0)
                spec.it_value.tv_nsec = 1; // all zeros would disarm the timer
        }
        timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr);
    }

    void fire()
    {
        std::uint64_t expirations = 0;
        while (read(fd, &expirations, sizeof expirations) < 0 && errno == EINTR) { }
        // The timer has expired: whatever it was armed for is over.
        armedFor.reset();
        // Run what is due one entry at a time: a callback may schedule or cancel others.
        while (!entries.empty() && entries.begin()->first.first <= bootTimeNow()) {
            auto node = entries.extract(entries.begin());
            node.mapped().state->done = true;
            node.mapped().state->cancel = nullptr;
            node.mapped().callback();
        }
        arm();
    }
};

BootTimeScheduler::BootTimeScheduler() : d(std::make_unique<Impl>())
{
    d->fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (d->fd < 0)
        qFatal("timerfd_create(CLOCK_BOOTTIME) failed: %s", strerror(errno));
    d->notifier = std::make_unique<QSocketNotifier>(d->fd, QSocketNotifier::Read);
    QObject::connect(d->notifier.get(), &QSocketNotifier::activated, d->notifier.get(),
        [impl = d.get()] { impl->fire(); });
}

BootTimeScheduler::~BootTimeScheduler()
{
    for (auto &[key, entry] : d->entries) {
        entry.state->done = true;
        entry.state->cancel = nullptr;
    }
    d->notifier.reset();
    close(d->fd);
}

Duration BootTimeScheduler::slackFor(Duration delay)
{
    return std::clamp(delay / 100, Duration::zero(), Duration(std::chrono::milliseconds(50)));
}

TimerHandle BootTimeScheduler::after(Duration delay, std::function<void()> callback)
{
    delay = std::max(delay, Duration::zero());
    const auto key = std::make_pair(bootTimeNow() + delay, d->sequence++);
    auto state = std::make_shared<TimerHandle::State>();
    state->cancel = [impl = d.get(), key] {
        impl->entries.erase(key);
        impl->arm();
    };
    const BootTime latest = key.first + slackFor(delay);
    d->entries.emplace(key, Impl::Entry { std::move(callback), state, latest });
    d->arm();
    return TimerHandle(std::move(state));
}

BootTime BootTimeScheduler::wakeUpFor(const std::vector<Due> &pending)
{
    // Take callbacks in deadline order for as long as the next one is due before any taken
    // one must have run; wake when the last one taken is due.
    BootTime wake = pending.front().deadline;
    BootTime bound = pending.front().latest;
    for (const Due &due : pending) {
        if (due.deadline > bound)
            break;
        wake = due.deadline;
        bound = std::min(bound, due.latest);
    }
    return wake;
}

RepeatingTimer::RepeatingTimer(Scheduler &scheduler, const Clock &clock)
    : m_scheduler(scheduler), m_clock(clock)
{
}

BootTime RepeatingTimer::firstDue(BootTime now, Duration period)
{
    using std::chrono::seconds;
    const BootTime due = now + period;
    if (period <= Duration::zero() || period % seconds(1) != Duration::zero())
        return due;
    // Up to the next whole second, where the other whole-second timers are due too.
    const Duration past = due % seconds(1);
    return past == Duration::zero() ? due : due - past + seconds(1);
}

void RepeatingTimer::start(Duration period, std::function<void()> callback)
{
    m_period = std::max(period, Duration(1));
    m_callback = std::move(callback);
    m_due = firstDue(m_clock.sinceBoot(), m_period);
    arm();
}

void RepeatingTimer::stop()
{
    m_timer.cancel();
}

void RepeatingTimer::arm()
{
    m_timer = m_scheduler.after(m_due - m_clock.sinceBoot(), [this] { fire(); });
}

void RepeatingTimer::fire()
{
    const BootTime now = m_clock.sinceBoot();
    m_due += m_period;
    // Slept through whole periods: one call stands for them, and the schedule resumes with
    // its next moment after now.
    if (m_due <= now)
        m_due += ((now - m_due) / m_period + 1) * m_period;
    // Armed before the call, which may stop or restart the timer.
    arm();
    const auto callback = m_callback;
    callback();
}

} // namespace zelko
