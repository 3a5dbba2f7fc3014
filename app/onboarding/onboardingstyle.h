#pragma once

#include <QColor>
#include <QFont>

/// The look of the onboarding window: its own colours (none of them comes from the notch's
/// palette) and every size of its frame and controls, in device-independent pixels.
namespace zelko::OnboardingStyle {

/// The onboarding red (sRGB 0.996, 0, 0): every step but the gate, and the window itself.
QColor brandRed();
/// White at 25 %: the fill of a primary button that does not look enabled.
QColor disabledFill();
/// White at 45 %: the placeholder of a text field.
QColor placeholder();
/// Black at 22 %: the capsule behind an error text.
QColor errorBacking();
/// White at 18 %: the empty photo circle.
QColor photoDisc();
/// Grey of white level 0.09: the capsule behind the gate's username field.
QColor addRowBacking();
/// `color` at `opacity` times its own alpha.
QColor withOpacity(QColor color, double opacity);
/// The colour `t` of the way from `from` to `to` (0 gives `from`, 1 gives `to`), alpha included.
QColor mix(const QColor &from, const QColor &to, double t);

/// The monospaced heavy face of the code field (the rest of onboarding uses the rounded face).
QFont monoHeavy(double size);
/// `font` with letter tracking of `tracking` pixels (negative draws letters closer).
QFont tracked(QFont font, double tracking);

namespace Metrics {
inline constexpr int windowWidth = 420;
inline constexpr int windowHeight = 560;
/// The strip at the top that holds the close control; the content starts below it.
inline constexpr int titleBar = 28;
inline constexpr int insetH = 36;
inline constexpr int insetTop = 22;
inline constexpr int insetBottom = 26;
inline constexpr int headerExtraTop = 6;
inline constexpr int headerHeight = 24;
inline constexpr int footerBlock = 14;
inline constexpr int columnWidth = windowWidth - 2 * insetH;
inline constexpr int buttonHeight = 52;
inline constexpr int spinnerSize = 16;
inline constexpr int capsuleInsetH = 14;
inline constexpr int capsuleInsetV = 8;
inline constexpr int photoCircle = 128;
inline constexpr int addRowHeight = 44;
inline constexpr int addRowInsetH = 16;
inline constexpr int closeButton = 24;
static_assert(columnWidth == 348);
} // namespace Metrics

namespace Motion {
/// The fade from one step to the next.
inline constexpr double stepFade = 0.18;
/// The cross-fade of a primary button between its enabled and disabled looks.
inline constexpr double buttonLook = 0.15;
/// How long after a step appears its first field takes the keyboard focus.
inline constexpr double focusDelay = 0.08;
/// One turn of the busy spinner, in milliseconds.
inline constexpr int spinnerTurnMs = 1000;
} // namespace Motion

} // namespace zelko::OnboardingStyle
