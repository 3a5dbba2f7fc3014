/*
 * Reads the primary screen's full and available geometry for the notch, and decides from the
 * window manager's name whether the top bar stays above windows.
 */
#include "app/notch/desktopscreens.h"

#include "app/notch/x11connection.h"

#include <QGuiApplication>
#include <QScreen>

namespace zelko {

bool topBarAboveWindows(const QString &windowManagerName)
{
    return windowManagerName == QLatin1String("GNOME Shell");
}

std::optional<ScreenMetrics> DesktopScreens::mainScreen() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // With no primary screen there are no metrics, and the notch is not shown.
    if (!screen)
        return std::nullopt;
    ScreenMetrics metrics;
    metrics.frame = screen->geometry();
    metrics.visibleFrame = screen->availableGeometry();
    metrics.topBarAboveWindows
        = topBarAboveWindows(X11Connection::fromApplication().windowManagerName());
    return metrics;
}

} // namespace zelko
