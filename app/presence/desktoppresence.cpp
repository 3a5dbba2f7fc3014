/*
 * Assembles the Linux presence engine: it reads the desktop kind from XDG_CURRENT_DESKTOP, builds
 * the probes and bus observers for it, and hands them with the reporter, defaults, scheduler and
 * clock to a new PresenceEngine. Several probes wrap a second probe, so the idle probe can answer
 * from X11 and the microphone probe from ALSA.
 */
#include "app/presence/desktoppresence.h"

#include "app/presence/alsacaptureprobe.h"
#include "app/presence/gnomedonotdisturbprobe.h"
#include "app/presence/gnomeidleprobe.h"
#include "app/presence/kdedonotdisturbprobe.h"
#include "app/presence/logindobserver.h"
#include "app/presence/presencelogging.h"
#include "app/presence/pulsemicrophoneprobe.h"
#include "app/presence/screensaverobserver.h"
#include "app/presence/videodeviceprobe.h"
#include "app/presence/x11frontmostprobe.h"
#include "app/presence/x11idleprobe.h"
#include "app/presence/xcbconnection.h"

#include <QDBusConnection>

namespace zelko {

DesktopKind desktopKindFrom(const QString &currentDesktop)
{
    // Entries are tried in order and the first GNOME or KDE, in any case, wins: "ubuntu:GNOME"
    // gives gnome, while "Unity" or an empty value gives other.
    const QStringList names = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        if (name.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0)
            return DesktopKind::gnome;
        if (name.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0)
            return DesktopKind::kde;
    }
    return DesktopKind::other;
}

PresenceProbes makeDesktopProbes(DesktopKind desktop)
{
    // One X connection is shared by the idle fallback and the frontmost-window probe.
    const std::shared_ptr<XcbConnection> x11 = XcbConnection::open();
    PresenceProbes probes;
    // GNOME's idle monitor is asked on every desktop; where the bus reports it unknown, the probe
    // switches to the X11 fallback for good.
    probes.idle = std::make_unique<GnomeIdleProbe>(
        QDBusConnection::sessionBus(), std::make_unique<X11IdleProbe>(x11));
    probes.microphone
        = std::make_unique<PulseMicrophoneProbe>(std::make_unique<AlsaCaptureProbe>());
    probes.camera = std::make_unique<VideoDeviceProbe>();
    probes.frontmost = std::make_unique<X11FrontmostAppProbe>(x11);
    switch (desktop) {
    case DesktopKind::gnome:
        probes.doNotDisturb = std::make_unique<GnomeDoNotDisturbProbe>();
        break;
    case DesktopKind::kde:
        probes.doNotDisturb = std::make_unique<KdeDoNotDisturbProbe>(QDBusConnection::sessionBus());
        break;
    case DesktopKind::other:
        break; // no Do Not Disturb to follow: never focused by the desktop
    }
    return probes;
}

std::vector<std::unique_ptr<HardAwayObserver>> makeDesktopObservers()
{
    std::vector<std::unique_ptr<HardAwayObserver>> observers;
    observers.push_back(std::make_unique<LogindObserver>(QDBusConnection::systemBus()));
    observers.push_back(std::make_unique<ScreenSaverObserver>(QDBusConnection::sessionBus()));
    return observers;
}

std::unique_ptr<PresenceEngine> makeDesktopPresenceEngine(
    std::unique_ptr<PresenceReporter> reporter, UserDefaults &defaults, Scheduler &scheduler,
    Clock &clock)
{
    // An unset variable reads as an empty string, which gives DesktopKind::other.
    const DesktopKind desktop
        = desktopKindFrom(QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP")));
    return std::make_unique<PresenceEngine>(std::move(reporter), makeDesktopProbes(desktop),
        makeDesktopObservers(), defaults, scheduler, clock);
}

} // namespace zelko
