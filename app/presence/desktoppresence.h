#pragma once

#include "app/presence/presenceengine.h"

#include <QString>

#include <memory>

namespace zelko {

class UserDefaults;

/// Which Do Not Disturb setting the desktop keeps.
enum class DesktopKind { gnome, kde, other };

/// The desktop named by an `XDG_CURRENT_DESKTOP` value (a colon-separated list such as
/// "ubuntu:GNOME" or "KDE").
DesktopKind desktopKindFrom(const QString &currentDesktop);

/// The probes of this Linux desktop: idle time from GNOME's idle monitor or the X11
/// screen-saver extension; the microphone from the sound server or ALSA; cameras from the
/// video devices processes hold open; the frontmost application from the X11 active window;
/// Do Not Disturb from GNOME's or KDE's setting by `desktop` (none elsewhere).
PresenceProbes makeDesktopProbes(DesktopKind desktop);

/// The observers of this Linux desktop: logind on the system bus (sleep, session switches,
/// lock) and the screen saver on the session bus.
std::vector<std::unique_ptr<HardAwayObserver>> makeDesktopObservers();

/// The presence engine of the application, with the real probes and bus observers of the
/// desktop it runs on (the kind read from `XDG_CURRENT_DESKTOP`). Call on the main thread once
/// the application object exists (the probes use its event loop and D-Bus connections); the
/// engine is returned stopped.
std::unique_ptr<PresenceEngine> makeDesktopPresenceEngine(
    std::unique_ptr<PresenceReporter> reporter, UserDefaults &defaults, Scheduler &scheduler,
    Clock &clock);

} // namespace zelko
