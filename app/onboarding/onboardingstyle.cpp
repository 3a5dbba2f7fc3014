/*
 * Provides the onboarding window's colours and fonts as free functions, every colour built from
 * sRGB floating-point components through a local helper. Two colours live in function-local
 * statics built on first call; the rest are made anew on each call. withOpacity and mix derive
 * colours from given ones, while monoHeavy and tracked derive fonts.
 */
#include "app/onboarding/onboardingstyle.h"

#include <QFontDatabase>

namespace zelko::OnboardingStyle {

namespace {
QColor srgb(double r, double g, double b, double a = 1)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}
} // namespace

QColor brandRed()
{
    static const QColor red = srgb(0.996, 0, 0);
    return red;
}

QColor disabledFill()
{
    static const QColor fill = srgb(1, 1, 1, 0.25);
    return fill;
}

QColor placeholder()
{
    return srgb(1, 1, 1, 0.45);
}
QColor errorBacking()
{
    return srgb(0, 0, 0, 0.22);
}
QColor photoDisc()
{
    return srgb(1, 1, 1, 0.18);
}
QColor addRowBacking()
{
    return srgb(0.09, 0.09, 0.09);
}

QColor withOpacity(QColor color, double opacity)
{
    // Scales the existing alpha rather than replacing it: a colour at alpha 0.5 with opacity 0.7
    // ends at 0.35.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QFont monoHeavy(double size)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    // The size is rounded to whole pixels, so 13.5 gives 14.
    font.setPixelSize(qRound(size));
    font.setWeight(QFont::Black);
    return font;
}

QFont tracked(QFont font, double tracking)
{
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

QColor mix(const QColor &from, const QColor &to, double t)
{
    // Each channel, alpha included, moves linearly: from red 0 to red 1 at t 0.25 gives 0.25.
    const auto lerp = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
        lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

} // namespace zelko::OnboardingStyle
