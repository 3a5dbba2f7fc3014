#pragma once

#include "platform/clock.h"

#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

namespace zelko {

/// Decides whether the user is in a call from the microphone, the camera and the frontmost
/// application. A camera or a conferencing app alone never makes a call: the microphone must
/// have run without a break for `micHold` first, which filters out dictation, a quick voice
/// memo and the camera preview of a settings page. A plain value, safe from any thread.
class CallRule {
public:
    /// How long the microphone must have been running before a call can be recognised.
    static constexpr Duration micHold = std::chrono::seconds(20);

    /// Application identifiers of conferencing apps. Membership is an exact, case-sensitive
    /// comparison. The identifiers are the apps' bundle ids; the desktop layer maps the
    /// active window's application id onto them.
    static const QSet<QString> &conferencingApps();

    CallRule() = default;

    /// The moment the current uninterrupted run of the microphone was first seen; none while
    /// the microphone is off.
    std::optional<WallTime> micRunningSince() const { return m_micRunningSince; }

    /// Records one sample of the microphone. Call once per sample, before `inCall`.
    void update(bool micRunning, WallTime now);

    /// Whether the user is in a call at `now`. `frontmostBundleID` is none when there is no
    /// frontmost application or it has no identifier.
    bool inCall(bool cameraRunning, const std::optional<QString> &frontmostBundleID,
                WallTime now) const;

    bool operator==(const CallRule &) const = default;

private:
    std::optional<WallTime> m_micRunningSince;
};

} // namespace zelko
