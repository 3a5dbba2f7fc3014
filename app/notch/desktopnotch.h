#pragma once

#include "app/notch/notchcontroller.h"

#include <memory>

namespace zelko {

class PhotoCache;

/// The real desktop for the notch: the X11 panel, the primary screen, the desktop's events
/// (X11, logind, screen saver) and Qt Multimedia with the application's bump sounds.
/// `photos` may be null (faces then show initials).
NotchDesktop desktopNotch(PhotoCache *photos = nullptr);

/// A notch controller on the real desktop, not yet started. `clock` measures presses.
std::unique_ptr<NotchController> makeDesktopNotchController(NotchModel &model,
    UserDefaults &defaults, Scheduler &scheduler, const Clock &clock, PhotoCache *photos = nullptr);
/// The same with the machine's clock.
std::unique_ptr<NotchController> makeDesktopNotchController(
    NotchModel &model, UserDefaults &defaults, Scheduler &scheduler, PhotoCache *photos = nullptr);

/// Call before the application object exists: on a Wayland session, run through XWayland,
/// where a client may place its own windows (a Wayland client may not put a window at the
/// top of the screen). An explicit QT_QPA_PLATFORM is left alone.
void preferX11ForNotch();

} // namespace zelko
