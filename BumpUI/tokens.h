#pragma once

#include "BumpCore/modeltypes.h"
#include "platform/clock.h"

#include <QColor>
#include <QEasingCurve>
#include <QFont>

#include <functional>

/// Every design constant of the notch interface in one place.
namespace zelko::Tokens {

/// The four presence looks of a face; each `PresenceState` maps to the case of the same name.
enum class PresenceStateLike { online, focus, call, away };
PresenceStateLike presenceLike(PresenceState state);

namespace Color {
QColor slab();
QColor green();
QColor purple();
QColor grey();
QColor away();
QColor cellDark();
QColor plusHover();
QColor bubble();
QColor bubbleText();
QColor bubbleDim();
QColor stem();
QColor arc();
/// The presence ring: online green, focus purple, call grey, away the away colour.
QColor ring(PresenceStateLike state);
inline QColor ring(PresenceState state)
{
    return ring(presenceLike(state));
}
} // namespace Color

/// All text of the notch uses one rounded typeface shipped with the library; sizes are in
/// device-independent pixels (the points of the design).
namespace Font {
/// The rounded typeface at `size`, heaviest weight; the heavy system font when the bundled
/// face cannot be loaded.
QFont heavy(double size);
/// The same typeface with weight bold.
QFont bold(double size);
/// The font used to measure bubble texts; the same as `heavy`, kept separate because the
/// measurement must stay in step with what `heavy` draws.
QFont nsHeavy(double size);
/// The regular system font at `size`, used for emoji (colour emoji come by font fallback).
QFont emoji(double size);
/// The family name of the bundled typeface, or empty when it could not be loaded.
QString bundledFamily();
} // namespace Font

namespace Strip {
inline constexpr double face = 18;
inline constexpr double ringGap = 1.5;
inline constexpr double ringWidth = 1.5;
inline constexpr double slot = 24;
inline constexpr double faceGap = 16;
inline constexpr double pitch = 40;
inline constexpr double innerGap = 10;
inline constexpr double itemHeight = 26;
static_assert(slot + faceGap == pitch);
static_assert(face + 2 * (ringGap + ringWidth) == slot);
} // namespace Strip

namespace Shape {
inline constexpr double ear = 8;
inline constexpr double bottomRadius = 10;
inline constexpr double minOuterPad = 6;
} // namespace Shape

namespace Hover {
inline constexpr double scale = 1.08;
inline constexpr double pressScale = 0.94;
inline constexpr double popScale = 1.16;
inline constexpr double toolRestOpacity = 0.55;
inline constexpr double arcWidth = 1.5;
inline constexpr double arcInset = 3;
inline constexpr double holdSeconds = 0.9;
inline constexpr Duration hold = seconds(holdSeconds);
inline constexpr double dragMargin = 8;
} // namespace Hover

namespace Bubble {
inline constexpr double height = 22;
inline constexpr double padH = 9;
inline constexpr double text = 11;
inline constexpr double emoji = 12;
inline constexpr double emojiGap = 4;
inline constexpr double tail = 8;
inline constexpr double tailRadius = 2;
inline constexpr double gap = 6;
inline constexpr double rowPitch = 26;
inline constexpr int maxRows = 3;
inline constexpr double stemWidth = 1.5;
inline constexpr double rowGap = 6;
inline constexpr double edgeInset = 4;
inline constexpr double shadowRadius = 6;
inline constexpr double shadowY = 2;
inline constexpr double shadowOpacity = 0.28;
inline constexpr double layerHeight = 92;

// How long each kind of bubble stays, in seconds.
inline constexpr double sent = 1.0;
inline constexpr double quiet = 1.4;
inline constexpr double held = 1.4;
inline constexpr double incoming = 8.0;
inline constexpr double arrived = 2.0;
inline constexpr double me = 1.3;
} // namespace Bubble

namespace Motion {
/// Control points (x1, y1, x2, y2) of the standard timing curve.
inline constexpr double curve[4] = {0.2, 0.8, 0.2, 1.0};
inline constexpr double hover = 0.16;
inline constexpr double press = 0.10;
inline constexpr double pop = 0.12;
inline constexpr double settle = 0.18;
inline constexpr double ring = 0.2;
inline constexpr double bubbleEnter = 0.18;
inline constexpr double bubbleFromScale = 0.9;
/// The one animation used under reduced motion, whatever was asked for.
inline constexpr double reducedSeconds = 0.08;

/// An animation: how long, and along which curve.
struct Animation {
    double duration = 0;
    QEasingCurve easing;
    int milliseconds() const { return qRound(duration * 1000); }
};

/// Where `reduceMotion` reads the user's wish from. The default asks the desktop (GNOME's
/// `enable-animations`, KDE's animation speed); tests and the preview install their own.
using ReduceMotionSource = std::function<bool()>;
/// Replaces the source; an empty function restores the desktop's setting.
void setReduceMotionSource(ReduceMotionSource source);
/// Whether the desktop asks for reduced motion, read afresh at every call.
bool reduceMotion();
/// The standard animation of `seconds`: the timing curve above, or 0.08 s linear when the
/// desktop asks for reduced motion.
Animation anim(double seconds);
/// The standard timing curve as an easing curve.
QEasingCurve standardCurve();
} // namespace Motion

} // namespace zelko::Tokens
