#include "app/notch/notchgeometry.h"

#include <algorithm>
#include <cmath>

namespace zelko {

namespace {
constexpr double pseudoNotchWidth = 185;
constexpr double minimumMenuBar = 24;
} // namespace

double roundHalfAwayFromZero(double value)
{
    // std::round rounds halves away from zero, unlike the banker's rounding of rint.
    return std::round(value);
}

NotchGeometry NotchGeometry::measure(const ScreenMetrics &screen)
{
    const QRectF &frame = screen.frame;
    // The visible frame starts below the top bar, so the bar's height is the difference of
    // the two top edges (Qt's y grows downwards).
    const double menuBar = std::max(0.0, screen.visibleFrame.top() - frame.top());
    const double top = screen.safeAreaTop;

    NotchGeometry g;
    g.screenFrame = frame;
    if (top > 0 && screen.auxiliaryTopLeftWidth && screen.auxiliaryTopRightWidth) {
        const double left = *screen.auxiliaryTopLeftWidth;
        const double right = *screen.auxiliaryTopRightWidth;
        g.notchRect = QRectF(frame.left() + left, frame.top(), frame.width() - left - right, top);
        g.menuBarHeight = std::max(top, menuBar);
        g.hasPhysicalNotch = true;
    } else {
        const double height = std::max(menuBar, minimumMenuBar);
        const double x = roundHalfAwayFromZero(frame.center().x() - pseudoNotchWidth / 2);
        g.notchRect = QRectF(x, frame.top(), pseudoNotchWidth, height);
        g.menuBarHeight = height;
        g.hasPhysicalNotch = false;
    }
    g.panelTop = screen.topBarAboveWindows ? frame.top() + menuBar : frame.top();
    return g;
}

std::optional<NotchGeometry> NotchGeometry::measure(const std::optional<ScreenMetrics> &screen)
{
    if (!screen)
        return std::nullopt;
    return measure(*screen);
}

QRect panelFrame(const NotchGeometry &geometry, QSizeF size)
{
    const double x = roundHalfAwayFromZero(geometry.notchRect.center().x() - size.width() / 2);
    return QRect(int(x), int(roundHalfAwayFromZero(geometry.panelTop)),
        int(std::ceil(size.width())), int(std::ceil(size.height())));
}

} // namespace zelko
