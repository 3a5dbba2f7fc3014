#pragma once

#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace zelko {

/// What the desktop reports about one screen, in Qt's convention (origin top left, y down),
/// in device-independent pixels.
struct ScreenMetrics {
    /// The whole screen.
    QRectF frame;
    /// The part of the screen that ordinary windows may use (below a top bar, above a dock).
    QRectF visibleFrame;
    /// The height of a camera housing at the top edge; 0 on screens without one.
    double safeAreaTop = 0;
    /// The widths of the areas left and right of a camera housing, when the screen has them.
    std::optional<double> auxiliaryTopLeftWidth;
    std::optional<double> auxiliaryTopRightWidth;
    /// The desktop draws its top bar above every application window, so a window at the top
    /// edge would be hidden under it (GNOME Shell).
    bool topBarAboveWindows = false;

    friend bool operator==(const ScreenMetrics &, const ScreenMetrics &) = default;
};

/// Where the notch is on one screen.
struct NotchGeometry {
    QRectF screenFrame;
    bool hasPhysicalNotch = false;
    /// The notch's rectangle in screen coordinates, its top edge on the screen's top edge.
    QRectF notchRect;
    double menuBarHeight = 0;
    /// The y of the panel's top edge: the screen's top edge, or the bottom of a top bar that
    /// the desktop draws above every window.
    double panelTop = 0;

    /// Measures `screen`: its physical notch when it reports one with both side areas, else a
    /// 185-wide pseudo-notch as high as the top bar (at least 24), centred on the screen.
    static NotchGeometry measure(const ScreenMetrics &screen);
    static std::optional<NotchGeometry> measure(const std::optional<ScreenMetrics> &screen);

    friend bool operator==(const NotchGeometry &, const NotchGeometry &) = default;
};

/// Rounds to the nearest whole number, halves away from zero.
double roundHalfAwayFromZero(double value);

/// The panel's frame for content of `size`: centred on the notch (x rounded, halves away from
/// zero), its top edge at `geometry.panelTop`, reaching below the notch.
QRect panelFrame(const NotchGeometry &geometry, QSizeF size);

} // namespace zelko
