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

    void arm()
    {
        itimerspec spec {};
        armedFor.reset();
        if (!entries.empty()) {
            // Wake at the last moment no entry would be later than it allows: every entry due
            // by then runs in the same wake-up.
            BootTime deadline = entries.begin()->second.latest;
            for (const auto &[key, entry] : entries) {
                if (key.first > deadline)
                    break;
                deadline = std::min(deadline, entry.latest);
            }
            armedFor = deadline;
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(deadline);
            spec.it_value.tv_sec = secs.count();
            spec.it_value.tv_nsec = (deadline - secs).count();
            if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0)
                spec.it_value.tv_nsec = 1; // all zeros would disarm the timer
        }
        timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr);
    }

    void fire()
    {
        std::uint64_t expirations = 0;
        while (read(fd, &expirations, sizeof expirations) < 0 && errno == EINTR) { }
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
    if (!d->armedFor || latest < *d->armedFor)
        d->arm();
    return TimerHandle(std::move(state));
}

} // namespace zelko
