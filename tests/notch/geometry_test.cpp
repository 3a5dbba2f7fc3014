/*
 * Checks how NotchGeometry::measure turns a screen's metrics into a notch rectangle, and how
 * panelFrame places a panel against that notch. A physical notch is reported only when a safe-area
 * top and both auxiliary side widths are set. Otherwise a pseudo notch 185 wide is centred on the
 * screen, as high as the top bar but at least 24. X positions round halves away from zero. The
 * panel drops below the bar only when the bar is drawn above windows.
 */
#include "app/notch/desktopscreens.h"
#include "app/notch/notchgeometry.h"
#include "tests/notch/fakedesktop.h"

#include <gtest/gtest.h>

namespace zelko {
namespace {

using test::plainScreen;

TEST(NotchGeometry, PhysicalNotchLiesBetweenTheTwoSideAreas)
{
    ScreenMetrics m = plainScreen(1512, 982, 37);
    m.safeAreaTop = 32;
    m.auxiliaryTopLeftWidth = 660;
    m.auxiliaryTopRightWidth = 660;
    const NotchGeometry g = NotchGeometry::measure(m);
    EXPECT_TRUE(g.hasPhysicalNotch);
    // The notch fills the gap between the side areas: x is 660, width is 1512 - 660 - 660 = 192,
    // and height is the 32 safe-area top, while the bar height stays at 37.
    EXPECT_EQ(g.notchRect, QRectF(660, 0, 192, 32));
    EXPECT_EQ(g.menuBarHeight, 37);
    EXPECT_EQ(g.screenFrame, m.frame);
}

TEST(NotchGeometry, PseudoNotchIsAsHighAsTheTopBarAndAtLeast24)
{
    struct Case {
        double bar;
        double height;
    } cases[] = { { 0, 24 }, { 24, 24 }, { 37, 37 }, { 10, 24 } };
    for (const Case &c : cases) {
        const NotchGeometry g = NotchGeometry::measure(plainScreen(1512, 982, c.bar));
        EXPECT_FALSE(g.hasPhysicalNotch);
        // x = round(1512 / 2 - 92.5) = round(663.5) = 664, whatever the bar height.
        EXPECT_EQ(g.notchRect, QRectF(664, 0, 185, c.height)) << c.bar;
        EXPECT_EQ(g.menuBarHeight, c.height);
    }
}

TEST(NotchGeometry, OneSideAreaOnlyGivesThePseudoNotch)
{
    ScreenMetrics m = plainScreen(1512, 982, 24);
    m.safeAreaTop = 32;
    m.auxiliaryTopLeftWidth = 660;
    const NotchGeometry g = NotchGeometry::measure(m);
    EXPECT_FALSE(g.hasPhysicalNotch);
    EXPECT_EQ(g.notchRect, QRectF(664, 0, 185, 24));
    // Side areas without a safe-area top are no notch either.
    m.safeAreaTop = 0;
    m.auxiliaryTopRightWidth = 660;
    EXPECT_FALSE(NotchGeometry::measure(m).hasPhysicalNotch);
}

TEST(NotchGeometry, PseudoNotchXRoundsHalvesAwayFromZero)
{
    // Mid x 500.5 - 92.5 = 408 exactly; mid x 500 - 92.5 = 407.5 -> 408; a screen left of the
    // origin: mid -500 - 92.5 = -592.5 -> -593.
    EXPECT_EQ(NotchGeometry::measure(plainScreen(1001, 600)).notchRect.x(), 408);
    EXPECT_EQ(NotchGeometry::measure(plainScreen(1000, 600)).notchRect.x(), 408);
    ScreenMetrics left = plainScreen(1000, 600);
    // Both frames move, so the screen spans -1000 to 0 and its middle is -500.
    left.frame.moveLeft(-1000);
    left.visibleFrame.moveLeft(-1000);
    EXPECT_EQ(NotchGeometry::measure(left).notchRect.x(), -593);
    // A second screen below another keeps its own top edge.
    ScreenMetrics lower = plainScreen(800, 600, 30);
    // Both frames move down by 1080, so the 30-pixel bar keeps its height; 800 / 2 - 92.5 = 307.5,
    // which rounds to 308.
    lower.frame.moveTop(1080);
    lower.visibleFrame.moveTop(1110);
    EXPECT_EQ(NotchGeometry::measure(lower).notchRect, QRectF(308, 1080, 185, 30));
}

TEST(NotchGeometry, NoScreenMeasuresNothing)
{
    // An absent screen yields an absent geometry rather than a default one.
    EXPECT_FALSE(NotchGeometry::measure(std::optional<ScreenMetrics> {}).has_value());
}

TEST(NotchGeometry, PanelIsCentredOnTheNotchWithItsTopAtTheScreenTop)
{
    const NotchGeometry g = NotchGeometry::measure(plainScreen(1512, 982, 32));
    // Notch mid x = 664 + 92.5 = 756.5; odd and even widths round halves away from zero.
    EXPECT_EQ(panelFrame(g, QSizeF(600, 124)), QRect(457, 0, 600, 124)); // 456.5 -> 457
    // 756.5 - 300.5 = 456 exactly, so no rounding is needed.
    EXPECT_EQ(panelFrame(g, QSizeF(601, 124)), QRect(456, 0, 601, 124));
    // The width 600.5 itself rounds up to 601.
    EXPECT_EQ(panelFrame(g, QSizeF(600.5, 124)), QRect(456, 0, 601, 124)); // 456.25 -> 456
}

TEST(NotchGeometry, PanelHangsBelowATopBarDrawnAboveEveryWindow)
{
    ScreenMetrics m = plainScreen(1512, 982, 32);
    m.topBarAboveWindows = true;
    const NotchGeometry g = NotchGeometry::measure(m);
    EXPECT_EQ(g.notchRect, QRectF(664, 0, 185, 32));
    // The panel's top moves down to the 32-pixel bar height, while its x stays at 457.
    EXPECT_EQ(panelFrame(g, QSizeF(600, 124)), QRect(457, 32, 600, 124));
    // A bar that can be covered: the panel covers it.
    m.topBarAboveWindows = false;
    EXPECT_EQ(panelFrame(NotchGeometry::measure(m), QSizeF(600, 124)).top(), 0);
}

TEST(NotchGeometry, OnlyGnomeShellDrawsItsTopBarAboveWindows)
{
    EXPECT_TRUE(topBarAboveWindows(QStringLiteral("GNOME Shell")));
    // Every other window-manager name, including the empty one, counts as drawing its bar beneath
    // windows.
    for (const char *name : { "Openbox", "Mutter (Muffin)", "xfwm4", "KWin", "" })
        EXPECT_FALSE(topBarAboveWindows(QLatin1String(name))) << name;
}

} // namespace
} // namespace zelko
