#pragma once

#include "app/notch/notchscreens.h"

#include <QString>

namespace zelko {

/// Whether the window manager named `windowManagerName` draws the desktop's top bar above
/// every application window, so that the notch must hang below it. GNOME Shell does; window
/// managers whose top bar is an ordinary dock window (openbox, xfwm4, KWin, ...) let an
/// always-on-top window cover it.
bool topBarAboveWindows(const QString &windowManagerName);

/// The primary screen as Qt reports it. Linux screens report no camera notch, so the notch is
/// always the pseudo-notch.
class DesktopScreens final : public NotchScreens {
public:
    std::optional<ScreenMetrics> mainScreen() const override;
};

} // namespace zelko
