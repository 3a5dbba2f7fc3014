/*
 * Assembles the real desktop the notch runs on and builds controllers over it, plus a platform
 * switch that must run before the application object exists.
 */
#include "app/notch/desktopnotch.h"

#include "app/notch/desktopscreens.h"
#include "app/notch/notchpanel.h"
#include "app/notch/qtsoundplayer.h"
#include "app/notch/x11desktopevents.h"

#include <QtGlobal>

namespace zelko {

NotchDesktop desktopNotch(PhotoCache *photos)
{
    NotchDesktop desktop;
    desktop.screens = std::make_unique<DesktopScreens>();
    // The factory keeps the photo cache pointer, which may be null, and builds each panel from the
    // model and frame the controller passes it.
    desktop.makePanel = [photos](NotchModel &model, const QRect &frame) {
        return std::make_unique<NotchPanel>(model, frame, photos);
    };
    desktop.events = std::make_unique<X11DesktopEvents>();
    auto sounds = std::make_unique<QtSoundPlayer>();
    // The three bump sounds are preloaded; the controller plays bump1 to bump3 by tier.
    for (const char *name : { "bump1", "bump2", "bump3" })
        sounds->preload(QLatin1String(name));
    desktop.sounds = std::move(sounds);
    return desktop;
}

std::unique_ptr<NotchController> makeDesktopNotchController(NotchModel &model,
    UserDefaults &defaults, Scheduler &scheduler, const Clock &clock, PhotoCache *photos)
{
    return std::make_unique<NotchController>(
        model, desktopNotch(photos), scheduler, clock, defaults);
}

std::unique_ptr<NotchController> makeDesktopNotchController(
    NotchModel &model, UserDefaults &defaults, Scheduler &scheduler, PhotoCache *photos)
{
    // One clock shared by every controller this overload builds, living until the program ends.
    static const SystemClock clock;
    return makeDesktopNotchController(model, defaults, scheduler, clock, photos);
}

void preferX11ForNotch()
{
    // An explicit platform choice always wins.
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    // Either sign of a Wayland session switches Qt to xcb.
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
        || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

} // namespace zelko
