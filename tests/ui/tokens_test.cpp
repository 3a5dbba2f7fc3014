/*
 * Checks the design tokens against fixed expectations: the motion helper's duration and easing
 * with and without reduced motion, the presence ring colours and bundled fonts, the hover, press
 * and pop scale table, and the own item's help text. The easing check compares Qt's curve with a
 * separate numeric evaluation of the same cubic Bézier, so a wrong control point shows up as a
 * mismatch at the sampled progress points.
 */
#include "BumpUI/itemviews.h"
#include "BumpUI/tokens.h"
#include "tests/ui/uitestsupport.h"

#include <QFontInfo>
#include <gtest/gtest.h>

namespace zelko {
namespace {

using namespace Tokens;

/// y of the cubic Bézier (0,0) (x1,y1) (x2,y2) (1,1) where its x is `x`.
double bezierAt(double x, double x1, double y1, double x2, double y2)
{
    // Evaluates one coordinate of the Bézier at parameter t; the end points are fixed at 0 and 1,
    // so only the two inner control values enter.
    auto at = [](double t, double p1, double p2) {
        const double u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    double lo = 0, hi = 1;
    // Bisection on t works because x(t) rises steadily when x1 and x2 lie in [0, 1]; 60 halvings
    // leave t far finer than the 0.01 tolerance.
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        (at(mid, x1, x2) < x ? lo : hi) = mid;
    }
    // The y at the found t is the value the easing curve should give for progress x.
    return at(lo, y1, y2);
}

TEST(Motion, StandardCurveAndReducedMotion)
{
    {
        test::ReducedMotion off(false);
        const Motion::Animation a = Motion::anim(0.2);
        EXPECT_EQ(a.milliseconds(), 200);
        for (double x : {0.1, 0.3, 0.5, 0.8})
            EXPECT_NEAR(a.easing.valueForProgress(x), bezierAt(x, 0.2, 0.8, 0.2, 1.0), 0.01) << x;
    }
    bool reduce = true;
    // A live source rather than a fixed value, so flipping `reduce` below takes effect without
    // installing it again.
    Motion::setReduceMotionSource([&reduce] { return reduce; });
    // A short and a long request both collapse to the same 80 ms linear animation.
    for (double wanted : {0.2, 5.0}) {
        const Motion::Animation a = Motion::anim(wanted);
        EXPECT_EQ(a.milliseconds(), 80);
        EXPECT_EQ(a.easing.type(), QEasingCurve::Linear);
    }
    // The wish is read afresh at every call.
    reduce = false;
    EXPECT_EQ(Motion::anim(5).milliseconds(), 5000);
    // Clears the source so later tests get the desktop's setting again.
    Motion::setReduceMotionSource({});
}

TEST(Tokens, ColoursAndFonts)
{
    EXPECT_EQ(Color::ring(PresenceState::call), QColor::fromRgbF(0.604f, 0.627f, 0.659f));
    EXPECT_NE(Color::ring(PresenceState::call), Color::away());
    EXPECT_EQ(Color::ring(PresenceState::online), Color::green());
    EXPECT_EQ(Color::ring(PresenceState::focus), Color::purple());
    EXPECT_EQ(Color::ring(PresenceState::away), Color::away());
    EXPECT_NEAR(Color::stem().alphaF(), 0.55, 1e-4);

    const QFont heavy = Font::heavy(11);
    EXPECT_EQ(heavy.pixelSize(), 11);
    EXPECT_EQ(QFontInfo(heavy).family(), Font::bundledFamily());
    EXPECT_EQ(QFontInfo(Font::bold(15)).family(), Font::bundledFamily());
}

TEST(Scaled, ScaleAndDurationPrecedence)
{
    struct Row {
        bool hovered, pressed, popped;
        double scale, duration;
    };
    // The rows show the precedence: popped wins the scale over pressed and hover, while pressed
    // wins the duration over popped, as in {pressed, popped} giving 1.16 with 0.10.
    const Row table[] = {
        {false, false, false, 1, 0.18},    {true, false, false, 1.08, 0.16},
        {false, true, false, 0.94, 0.10},  {false, false, true, 1.16, 0.12},
        {false, true, true, 1.16, 0.10},   {true, true, false, 0.94, 0.10},
        {true, false, true, 1.16, 0.12},
    };
    for (const Row &row : table) {
        const Scaled scaled{row.hovered, row.pressed, row.popped};
        EXPECT_EQ(scaled.scale(), row.scale);
        EXPECT_EQ(scaled.duration(), row.duration);
    }
}

TEST(ItemViews, MeItemHelpPerState)
{
    EXPECT_EQ(meItemHelp(PresenceState::focus), QStringLiteral("focus \u00B7 click to go online"));
    for (PresenceState state : {PresenceState::online, PresenceState::call, PresenceState::away})
        EXPECT_EQ(meItemHelp(state), QStringLiteral("online \u00B7 click to focus"));
}

} // namespace
} // namespace zelko
