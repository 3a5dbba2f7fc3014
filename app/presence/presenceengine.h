#pragma once

#include "BumpCore/callrule.h"
#include "BumpCore/modeltypes.h"
#include "BumpCore/presencereporter.h"
#include "app/presence/presenceprobes.h"
#include "platform/clock.h"

#include <functional>
#include <memory>
#include <vector>

namespace zelko {

class UserDefaults;

/// Derives the user's presence on this machine and hands it to the presence reporter.
///
/// Samples the idle time, the microphone, the cameras, the frontmost application and the
/// desktop's Do Not Disturb every 5 seconds, and at once when an observer reports sleep,
/// wake, a session switch, a screen lock or unlock; applies the presence rules together with
/// the user's manual focus; tells `onState` when the resolved state changes, and passes every
/// result, changed or not, to the reporter.
///
/// Main thread only. `defaults`, `scheduler` and `clock` must outlive the engine.
class PresenceEngine {
public:
    /// The period of the evaluation timer.
    static constexpr Duration evaluationInterval = std::chrono::seconds(5);
    /// The user-defaults key of the focus-detection toggle (absent or not a Boolean: on).
    static const QString focusDetectionKey;

    using StateCallback = std::function<void(PresenceState)>;

    PresenceEngine(std::unique_ptr<PresenceReporter> reporter, PresenceProbes probes,
        std::vector<std::unique_ptr<HardAwayObserver>> observers, UserDefaults &defaults,
        Scheduler &scheduler, Clock &clock);
    /// Stops the engine (timer, observers and the reporter's loop).
    ~PresenceEngine();
    PresenceEngine(const PresenceEngine &) = delete;
    PresenceEngine &operator=(const PresenceEngine &) = delete;

    /// Starts the observers and the 5-second timer, evaluates once, then starts the reporter.
    /// A second call restarts all of them.
    void start();
    /// Removes the timer and the observers, then stops the reporter. Nothing evaluates on
    /// its own afterwards.
    void stop();
    /// Samples, resolves and reports. Called by the timer, the observers, `start()`, and by
    /// the shell right after it changes `manualFocus`.
    void evaluate();

    /// The last resolved state; `online` before the first evaluation.
    PresenceState state() const { return m_state; }
    /// Whether the user chose focus by hand. Takes effect at the next evaluation.
    bool manualFocus() const { return m_manualFocus; }
    void setManualFocus(bool on) { m_manualFocus = on; }
    /// Told on each change of `state` (not on an evaluation that repeats it).
    void setOnState(StateCallback callback) { m_onState = std::move(callback); }

    /// The reporter the engine feeds; the shell awaits its `leave()` before sign-out.
    PresenceReporter &reporter() { return *m_reporter; }

    /// Whether an observer last reported sleep, a switched-out session or a locked screen.
    bool hardAway() const { return m_hardAway; }
    /// The microphone run tracker.
    const CallRule &callRule() const { return m_call; }
    /// Whether the 5-second timer is running.
    bool isStarted() const { return m_started; }

private:
    bool isFocusDetectionEnabled() const;

    std::unique_ptr<PresenceReporter> m_reporter;
    PresenceProbes m_probes;
    UserDefaults &m_defaults;
    Clock &m_clock;
    /// On the schedule the application's other periodic work shares.
    RepeatingTimer m_timer;
    bool m_hardAway = false;
    CallRule m_call;
    std::vector<std::unique_ptr<HardAwayObserver>> m_observers;
    bool m_started = false;
    PresenceState m_state = PresenceState::online;
    StateCallback m_onState;
    bool m_manualFocus = false;
};

} // namespace zelko
