#pragma once

#include "BumpCore/modeltypes.h"
#include "BumpUI/bubble.h"

#include <QRectF>
#include <QSizeF>

#include <vector>

/// The geometry of the strip around the notch, as pure functions of plain numbers.
namespace zelko::StripLayout {

/// The ids of the three fixed items.
inline const QString meId = QStringLiteral("me");
inline const QString plusId = QStringLiteral("plus");
inline const QString gearId = QStringLiteral("gear");

/// How many of `count` friends sit right of the notch: none up to four, then one more for
/// every two, which keeps the two sides of the slab as equal as the fixed items allow.
constexpr int rightCount(int count)
{
    return count <= 4 ? 0 : (count - 5) / 2 + 1;
}
constexpr int leftCount(int count)
{
    return count - rightCount(count);
}

struct Split {
    std::vector<Friend> left;
    std::vector<Friend> right;
};
/// The first friends go left of the notch, the rest right, both in list order.
Split splitFriends(const std::vector<Friend> &friends);

/// Width of the slab left of the notch for `leftFriends` friends.
double leftSide(int leftFriends);
/// Width of the slab right of the notch: the own item, `rightFriends` friends, plus and gear.
double rightSide(int rightFriends);

/// One item of the strip and its frame in panel coordinates.
struct PlacedItem {
    enum class Kind { face, me, plus, gear };
    Kind kind;
    QString id;
    /// Index into the friend list, for faces.
    int friendIndex = -1;
    QRectF frame;
};

/// Every item of the strip in the order the frames are entered: the left friends from the
/// notch outwards, then "me", the right friends, "plus" and "gear".
std::vector<PlacedItem> placeItems(const std::vector<Friend> &friends, double notchWidth,
                                   double notchHeight, double windowWidth);

/// The frame of every item id; when two items share an id, the one entered later wins.
ItemFrames computeFaceFrames(const std::vector<Friend> &friends, double notchWidth,
                             double notchHeight, double windowWidth);

} // namespace zelko::StripLayout
