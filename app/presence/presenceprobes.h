#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zelko {

// The narrow seams between the presence engine and the machine. Each probe answers one
// question, never fails (a query that fails answers "no", "none" or 0) and is cheap enough to
// be asked every 5 seconds on the main thread. A probe whose source answers asynchronously
// returns the latest answer it has and asks again, so the answer feeds the next evaluation.

/// Seconds since the user's last keyboard, mouse or other input.
class IdleProbe {
public:
    virtual ~IdleProbe() = default;
    virtual double idleSeconds() = 0;
};

/// Whether the default input device (microphone) is running somewhere.
class MicrophoneProbe {
public:
    virtual ~MicrophoneProbe() = default;
    virtual bool micInUse() = 0;
};

/// Whether some process holds a camera open.
class CameraProbe {
public:
    virtual ~CameraProbe() = default;
    virtual bool cameraInUse() = 0;
};

/// The application identifier of the frontmost application, in the identifiers the call rule
/// knows; none when nothing is frontmost or the application is unknown.
class FrontmostAppProbe {
public:
    virtual ~FrontmostAppProbe() = default;
    virtual std::optional<QString> frontmostBundleID() = 0;
};

/// Whether the desktop's own Do Not Disturb is on. Asked only while focus detection is on
/// and the user has not chosen focus by hand.
class DoNotDisturbProbe {
public:
    virtual ~DoNotDisturbProbe() = default;
    virtual bool doNotDisturbActive() = 0;
};

/// Tells when the machine goes to sleep or wakes, the session is switched out or back, or
/// the screen is locked or unlocked: `true` means "away whatever else holds". Each observer
/// is optional: a missing bus or service is no error and simply reports nothing.
class HardAwayObserver {
public:
    virtual ~HardAwayObserver() = default;
    using Callback = std::function<void(bool hardAway)>;
    /// Starts listening; `callback` is called on the main thread for each event.
    virtual void start(Callback callback) = 0;
    /// Stops listening; the callback is not called after this returns.
    virtual void stop() = 0;
};

/// The probes the engine samples, one of each. A missing one answers "no" / none / 0.
struct PresenceProbes {
    std::unique_ptr<IdleProbe> idle;
    std::unique_ptr<MicrophoneProbe> microphone;
    std::unique_ptr<CameraProbe> camera;
    std::unique_ptr<FrontmostAppProbe> frontmost;
    std::unique_ptr<DoNotDisturbProbe> doNotDisturb;
};

} // namespace zelko
