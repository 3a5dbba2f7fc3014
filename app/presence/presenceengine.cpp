#include "app/presence/presenceengine.h"

#include "BumpCore/presenceresolver.h"
#include "app/presence/presencelogging.h"
#include "platform/userdefaults.h"

#include <algorithm>

namespace zelko {

const QString PresenceEngine::focusDetectionKey = QStringLiteral("focusDetectionEnabled");

PresenceEngine::PresenceEngine(std::unique_ptr<PresenceReporter> reporter, PresenceProbes probes,
    std::vector<std::unique_ptr<HardAwayObserver>> observers, UserDefaults &defaults,
    Scheduler &scheduler, Clock &clock)
    : m_reporter(std::move(reporter))
    , m_probes(std::move(probes))
    , m_defaults(defaults)
    , m_clock(clock)
    , m_timer(scheduler, clock)
    , m_observers(std::move(observers))
{
}

PresenceEngine::~PresenceEngine()
{
    stop();
}

void PresenceEngine::start()
{
    for (auto &observer : m_observers) {
        // A restart must not leave an observer reporting twice.
        observer->stop();
        // The engine owns its observers and stops them before it goes away, so `this` is
        // alive whenever one reports.
        observer->start([this](bool hardAway) {
            qCDebug(lcPresenceEngine) << "hard away" << hardAway;
            m_hardAway = hardAway;
            evaluate();
        });
    }
    m_started = true;
    m_timer.start(evaluationInterval, [this] { evaluate(); });
    evaluate();
    // After the first evaluation, so that a first state other than online goes out at once
    // (from the update) and again with the loop's first beat.
    m_reporter->start();
}

void PresenceEngine::stop()
{
    m_started = false;
    m_timer.stop();
    for (auto &observer : m_observers)
        observer->stop();
    m_reporter->stop();
}

bool PresenceEngine::isFocusDetectionEnabled() const
{
    return m_defaults.boolValue(focusDetectionKey).value_or(true);
}

void PresenceEngine::evaluate()
{
    const WallTime now = m_clock.now();
    const double idle = m_probes.idle ? m_probes.idle->idleSeconds() : 0.0;

    const bool mic = m_probes.microphone && m_probes.microphone->micInUse();
    m_call.update(mic, now);
    const bool camera = m_probes.camera && m_probes.camera->cameraInUse();
    const std::optional<QString> frontmost
        = m_probes.frontmost ? m_probes.frontmost->frontmostBundleID() : std::nullopt;
    const bool inCall = m_call.inCall(camera, frontmost, now);

    // The desktop's setting is read whenever detection is on and focus was not chosen by
    // hand, even when a lock or a call already decides the state.
    bool focusActive = false;
    if (m_manualFocus)
        focusActive = true;
    else if (isFocusDetectionEnabled())
        focusActive = m_probes.doNotDisturb && m_probes.doNotDisturb->doNotDisturbActive();

    const PresenceState result = PresenceResolver::resolve(PresenceSignals { .hardAway = m_hardAway,
        .inCall = inCall,
        .idleSeconds = idle,
        .focusActive = focusActive });
    qCDebug(lcPresenceEngine) << "evaluated" << rawValue(result) << "idle" << idle << "mic" << mic
                              << "camera" << camera << "frontmost" << frontmost.value_or(QString())
                              << "focus" << focusActive << "hardAway" << m_hardAway;

    if (result != m_state) {
        m_state = result;
        if (m_onState) {
            // The callback may replace itself; call a copy.
            const StateCallback callback = m_onState;
            callback(result);
        }
    }

    // A broken idle source must not move the moment of the last input into the future or
    // off the calendar: one that is negative or not a number counts as input just now, and a
    // huge or infinite one is capped at a year, far beyond the idle threshold.
    constexpr double maxIdleForInput = 365.0 * 24 * 3600;
    const double idleForInput = idle > 0 ? std::min(idle, maxIdleForInput) : 0.0;
    const WallTime lastInputAt
        = now - std::chrono::duration_cast<WallTime::duration>(seconds(idleForInput));
    // The reporter finishes the update on its own; the engine does not wait for it.
    m_reporter->update(result, lastInputAt);
}

} // namespace zelko
