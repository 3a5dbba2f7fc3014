#pragma once

#include "BumpCore/modeltypes.h"
#include "BumpUI/animator.h"
#include "BumpUI/tokens.h"

#include <QImage>

#include <optional>
#include <vector>

namespace zelko::test {

/// The one animation driver of the test program: time moves only through `advanceBy`.
SteppedAnimationDriver &animationDriver();

/// Sets the reduced-motion wish for the life of the object, then restores the desktop's.
class ReducedMotion {
public:
    explicit ReducedMotion(bool reduce)
    {
        Tokens::Motion::setReduceMotionSource([reduce] { return reduce; });
    }
    ~ReducedMotion() { Tokens::Motion::setReduceMotionSource({}); }
    ReducedMotion(const ReducedMotion &) = delete;
    ReducedMotion &operator=(const ReducedMotion &) = delete;
};

/// A friend with the given id and display name (username: the id).
Friend makeFriend(const QString &id, const QString &displayName = QStringLiteral("Blue Fox"),
                  PresenceState state = PresenceState::online, bool unacked = false);
/// `count` friends with ids f0, f1, ...
std::vector<Friend> friends(int count);

/// A transparent image of `size` points at `devicePixelRatio`.
QImage blankImage(QSize size, double devicePixelRatio = 1);
/// The colour at the point (x, y) in points.
QColor pixelAt(const QImage &image, double x, double y);
/// Whether two colours are within `tolerance` of each other in every 8-bit channel.
bool near(const QColor &a, const QColor &b, int tolerance = 8);

} // namespace zelko::test
