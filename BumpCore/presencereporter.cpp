#include "BumpCore/presencereporter.h"

#include "BumpCore/backend.h"
#include "BumpCore/records.h"
#include "platform/async.h"

#include <QLoggingCategory>

#include <deque>
#include <optional>
#include <utility>

namespace zelko {

namespace {

// Failed calls are expected while offline; their lines are off unless asked for.
Q_LOGGING_CATEGORY(lcPresence, "zelko.presence", QtInfoMsg)

/// Turns to call the backend, handed out one at a time, first come first served.
class CallQueue {
public:
    /// A future that settles when it is the caller's turn (at once when nobody holds it).
    Future<void> enter()
    {
        Promise<void> turn;
        if (!m_busy) {
            m_busy = true;
            turn.resolve();
        } else {
            m_waiting.push_back(turn);
        }
        return turn.future();
    }

    /// Ends the current turn. Returns the next caller's promise, to be resolved by the caller
    /// once it no longer touches the queue's owner (resolving resumes that caller inline).
    std::optional<Promise<void>> pass()
    {
        if (m_waiting.empty()) {
            m_busy = false;
            return std::nullopt;
        }
        Promise<void> next = std::move(m_waiting.front());
        m_waiting.pop_front();
        return next; // the queue stays busy: the turn goes straight to the next caller
    }

private:
    bool m_busy = false;
    // Dropped unsettled when the reporter goes away, which ends each waiter with BrokenPromise.
    std::deque<Promise<void>> m_waiting;
};

} // namespace

/// One run of the heartbeat loop. Shared by the reporter (to cancel it) and the loop's frame.
struct PresenceReporter::Loop : LoopHandle {
    using LoopHandle::LoopHandle;
};

/// The reporter's state. Only the reporter holds it strongly; coroutines hold it weakly and
/// never keep a strong reference across a suspension or a callback, so that destroying the
/// reporter is seen by every call still in flight.
struct PresenceReporter::Core {
    Core(Backend &b, Scheduler &s, QString dev, Duration i, WallTime now)
        : backend(b), scheduler(s), device(std::move(dev)), interval(i), lastInputAt(now)
    {
    }

    Backend &backend;
    Scheduler &scheduler;
    const QString device;
    const Duration interval;
    PresenceState state = PresenceState::online;
    WallTime lastInputAt;
    PresenceState effective = PresenceState::away;
    EffectiveCallback onEffective;
    std::shared_ptr<Loop> loop;
    CallQueue calls;

    /// Holds the reporter's turn to call the backend and passes it on when destroyed.
    class Turn {
    public:
        explicit Turn(std::weak_ptr<Core> core) : m_core(std::move(core)) {}
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        ~Turn()
        {
            std::optional<Promise<void>> next;
            if (auto core = m_core.lock())
                next = core->calls.pass();
            if (next)
                next->resolve();
        }

    private:
        std::weak_ptr<Core> m_core;
    };

    static QCoro::Task<> heartbeat(std::weak_ptr<Core> weak, std::shared_ptr<Loop> loop);
    static QCoro::Task<> sendLeave(std::weak_ptr<Core> weak);
    static QCoro::Task<> runLoop(std::weak_ptr<Core> weak, std::shared_ptr<Loop> loop);
};

namespace {

void logSwallowed(const char *call, std::exception_ptr error)
{
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception &e) {
        qCDebug(lcPresence, "%s failed: %s", call, e.what());
    } catch (...) {
        qCDebug(lcPresence, "%s failed", call);
    }
}

} // namespace

QCoro::Task<> PresenceReporter::Core::heartbeat(std::weak_ptr<Core> weak,
                                                std::shared_ptr<Loop> loop)
{
    auto core = weak.lock();
    if (!core)
        co_return;
    auto turn = core->calls.enter();
    core.reset();
    try {
        co_await turn;
    } catch (const BrokenPromise &) {
        co_return; // the reporter went away while this beat waited
    }
    const Turn held(weak);
    core = weak.lock();
    // A loop stopped while its beat waited for the turn sends nothing more.
    if (!core || (loop && loop->isCancelled()))
        co_return;

    // The arguments are taken now, not when the beat was asked for, so the backend always
    // hears the latest state.
    const double lastInputAt = millisecondsSince1970(core->lastInputAt);
    BackendArgs args{
        {QStringLiteral("device"), BackendArg::string(core->device)},
        {QStringLiteral("state"), BackendArg::string(rawValue(core->state))},
        {QStringLiteral("lastInputAt"), BackendArg::number(lastInputAt)},
    };
    Backend &backend = core->backend;
    core.reset();

    std::optional<HeartbeatResult> result;
    try {
        const QString name = QStringLiteral("presence:heartbeat");
        result = co_await backend.mutation<HeartbeatResult>(name, std::move(args));
    } catch (...) {
        // Nothing changes; the next beat tries again.
        logSwallowed("heartbeat", std::current_exception());
        co_return;
    }

    core = weak.lock();
    if (!core || result->effective == core->effective)
        co_return;
    core->effective = result->effective;
    auto callback = core->onEffective;
    core.reset(); // the callback may destroy the reporter
    if (callback)
        callback(result->effective);
}

QCoro::Task<> PresenceReporter::Core::sendLeave(std::weak_ptr<Core> weak)
{
    auto core = weak.lock();
    if (!core)
        co_return;
    auto turn = core->calls.enter();
    core.reset();
    try {
        co_await turn;
    } catch (const BrokenPromise &) {
        co_return;
    }
    const Turn held(weak);
    core = weak.lock();
    if (!core)
        co_return;
    BackendArgs args{{QStringLiteral("device"), BackendArg::string(core->device)}};
    Backend &backend = core->backend;
    core.reset();
    try {
        const QString name = QStringLiteral("presence:leave");
        co_await backend.mutation(name, std::move(args));
    } catch (...) {
        logSwallowed("leave", std::current_exception());
    }
}

QCoro::Task<> PresenceReporter::Core::runLoop(std::weak_ptr<Core> weak,
                                              std::shared_ptr<Loop> loop)
{
    while (!loop->isCancelled()) {
        co_await heartbeat(weak, loop);
        if (loop->isCancelled())
            break;
        auto core = weak.lock();
        if (!core)
            break; // not reached: destroying the reporter cancels the loop first
        // The pause runs from the end of one beat to the start of the next, on the
        // scheduler's clock, which keeps counting while the machine sleeps.
        Future<void> woken = loop->sleep(core->interval);
        core.reset();
        co_await woken; // resolved by the timer or by cancel(); either way, go round
    }
}

PresenceReporter::PresenceReporter(Backend &backend, QString device, Duration interval,
                                   Clock &clock, Scheduler &scheduler)
    : d(std::make_shared<Core>(backend, scheduler, std::move(device), interval, clock.now()))
{
}

PresenceReporter::~PresenceReporter()
{
    // The loop would otherwise sleep on for nothing; ending it here lets its frame finish.
    stop();
}

const QString &PresenceReporter::device() const
{
    return d->device;
}

Duration PresenceReporter::interval() const
{
    return d->interval;
}

void PresenceReporter::start()
{
    stop();
    auto loop = std::make_shared<Loop>(d->scheduler);
    d->loop = loop;
    // The first beat goes out from inside this call. Nothing may touch `this` afterwards: a
    // callback it triggers may have destroyed the reporter.
    Core::runLoop(d, std::move(loop));
}

void PresenceReporter::stop()
{
    if (auto loop = std::exchange(d->loop, nullptr))
        loop->cancel();
}

QCoro::Task<> PresenceReporter::update(PresenceState state, WallTime lastInputAt)
{
    const bool changed = state != d->state;
    d->state = state;
    d->lastInputAt = lastInputAt;
    if (!changed)
        return []() -> QCoro::Task<> { co_return; }();
    return Core::heartbeat(d, nullptr);
}

QCoro::Task<> PresenceReporter::leave()
{
    stop();
    return Core::sendLeave(d);
}

PresenceState PresenceReporter::effective() const
{
    return d->effective;
}

const PresenceReporter::EffectiveCallback &PresenceReporter::onEffective() const
{
    return d->onEffective;
}

void PresenceReporter::setOnEffective(EffectiveCallback callback)
{
    d->onEffective = std::move(callback);
}

} // namespace zelko
