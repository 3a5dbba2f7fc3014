#pragma once

#include "BumpCore/modeltypes.h"
#include "platform/clock.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace zelko {

class Backend;

/// Keeps the backend informed of this installation's presence: a `presence:heartbeat` once
/// per interval and at once whenever the state changes, the effective state the backend
/// answers, and `presence:leave` on the way out.
///
/// Backend calls run one at a time, in the order they were asked for: a beat from the loop
/// and one from `update` never overlap, and a slow backend only stretches the period. Every
/// failure of a call is swallowed; the next beat simply tries again.
///
/// Lives on the main thread. `backend`, `clock` and `scheduler` must outlive the reporter.
/// Destroying the reporter ends its loop; a call still waiting for the backend then finishes
/// without touching anything.
class PresenceReporter {
public:
    /// The interval the application uses between beats.
    static constexpr Duration standardInterval = std::chrono::seconds(15);

    /// Stores its arguments; sends nothing. `lastInputAt` starts at the clock's `now()`.
    PresenceReporter(Backend &backend, QString device, Duration interval, Clock &clock,
                     Scheduler &scheduler);
    ~PresenceReporter();
    PresenceReporter(const PresenceReporter &) = delete;
    PresenceReporter &operator=(const PresenceReporter &) = delete;

    const QString &device() const;
    Duration interval() const;

    /// Replaces the running loop, if any, with a new one: one beat at once, then one beat
    /// `interval` after the end of the previous one. Returns without waiting for the beat.
    void start();
    /// Ends the loop, if any. Sends nothing.
    void stop();

    /// Stores `state` and `lastInputAt` (the moment also when the state is unchanged, so the
    /// next beat carries it). When the state changed, sends a beat at once, without moving the
    /// loop's schedule, and finishes when that beat has completed or failed.
    QCoro::Task<> update(PresenceState state, WallTime lastInputAt);

    /// Ends the loop, then sends `presence:leave`; finishes when that call has completed or
    /// failed. The reporter can be started again afterwards.
    QCoro::Task<> leave();

    /// The effective state from the backend's last answer; `away` until one arrives.
    PresenceState effective() const;

    using EffectiveCallback = std::function<void(PresenceState)>;
    /// Told when `effective` changes (not on an answer that repeats it).
    const EffectiveCallback &onEffective() const;
    void setOnEffective(EffectiveCallback callback);

private:
    struct Core;
    struct Loop;
    std::shared_ptr<Core> d;
};

} // namespace zelko
