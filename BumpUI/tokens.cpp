#include "BumpUI/tokens.h"

#include "BumpUI/desktopmotion.h"

#include <QFontDatabase>
#include <QGuiApplication>

// The resource initialiser must be named at global scope.
static void initBumpUIResources()
{
    Q_INIT_RESOURCE(bumpui);
}

namespace zelko::Tokens {

PresenceStateLike presenceLike(PresenceState state)
{
    switch (state) {
    case PresenceState::online:
        return PresenceStateLike::online;
    case PresenceState::focus:
        return PresenceStateLike::focus;
    case PresenceState::call:
        return PresenceStateLike::call;
    case PresenceState::away:
        return PresenceStateLike::away;
    }
    return PresenceStateLike::online;
}

namespace Color {
namespace {
QColor srgb(double r, double g, double b, double a = 1)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}
} // namespace

// QColor is a small value: building one is cheaper than any shared cache would be.
QColor slab() { return srgb(0, 0, 0); }
QColor green() { return srgb(0.247, 0.878, 0.353); }
QColor purple() { return srgb(0.545, 0.361, 0.965); }
QColor grey() { return srgb(0.604, 0.627, 0.659); }
QColor away() { return srgb(0.173, 0.173, 0.188); }
QColor cellDark() { return srgb(0.122, 0.122, 0.133); }
QColor plusHover() { return srgb(0.2, 0.2, 0.2); }
QColor bubble() { return srgb(1, 1, 1); }
QColor bubbleText() { return srgb(0, 0, 0); }
QColor bubbleDim() { return srgb(0.54, 0.54, 0.54); }
QColor stem() { return srgb(1, 1, 1, 0.55); }
QColor arc() { return srgb(1, 1, 1); }

QColor ring(PresenceStateLike state)
{
    switch (state) {
    case PresenceStateLike::online:
        return green();
    case PresenceStateLike::focus:
        return purple();
    case PresenceStateLike::call:
        return grey();
    case PresenceStateLike::away:
        return away();
    }
    return green();
}
} // namespace Color

namespace Font {
namespace {
QFont sized(QFont font, double size)
{
    // Pixel sizes are device independent under Qt's high-DPI scaling, so a bubble measures the
    // same on every screen. Unhinted outlines keep advances independent of the machine's
    // font configuration.
    font.setPixelSize(std::max(1, qRound(size)));
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QFont rounded(double size, QFont::Weight fallbackWeight)
{
    const QString family = bundledFamily();
    if (family.isEmpty()) {
        QFont fallback = QGuiApplication::font();
        fallback.setWeight(fallbackWeight);
        return sized(fallback, size);
    }
    QFont font(family);
    // The bundled face has one (bold) weight; asking for exactly that weight keeps Qt from
    // synthesising a heavier one.
    font.setWeight(QFont::Bold);
    return sized(font, size);
}
} // namespace

QString bundledFamily()
{
    static const QString family = [] {
        initBumpUIResources();
        const int id =
            QFontDatabase::addApplicationFont(QStringLiteral(":/zelko/fonts/Comfortaa-Bold.ttf"));
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

QFont heavy(double size)
{
    return rounded(size, QFont::Black);
}

QFont bold(double size)
{
    return rounded(size, QFont::Bold);
}

QFont nsHeavy(double size)
{
    return heavy(size);
}

QFont emoji(double size)
{
    return sized(QGuiApplication::font(), size);
}
} // namespace Font

namespace Motion {
namespace {
ReduceMotionSource &source()
{
    static ReduceMotionSource s;
    return s;
}
} // namespace

void setReduceMotionSource(ReduceMotionSource s)
{
    source() = std::move(s);
}

bool reduceMotion()
{
    if (const auto &s = source())
        return s();
    return desktopAsksForReducedMotion();
}

QEasingCurve standardCurve()
{
    QEasingCurve curveOut(QEasingCurve::BezierSpline);
    curveOut.addCubicBezierSegment(QPointF(curve[0], curve[1]), QPointF(curve[2], curve[3]),
                                   QPointF(1, 1));
    return curveOut;
}

Animation anim(double secondsWanted)
{
    if (reduceMotion())
        return {reducedSeconds, QEasingCurve(QEasingCurve::Linear)};
    return {secondsWanted, standardCurve()};
}
} // namespace Motion

} // namespace zelko::Tokens
