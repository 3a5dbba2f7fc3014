/*
 * Turns a friend count and the notch's size and position into widths and frames. leftCount and
 * rightCount decide how many friends go on each side. Each side width adds up slots, the gaps
 * between them, the ear and an outer pad. placeItems lays out every item outward from the notch's
 * two edges, and computeFaceFrames turns that list into a map by id.
 */
#include "BumpUI/striplayout.h"

#include "BumpUI/tokens.h"

namespace zelko::StripLayout {

using namespace Tokens;

Split splitFriends(const std::vector<Friend> &friends)
{
    const auto nLeft = size_t(leftCount(int(friends.size())));
    Split split;
    split.left.assign(friends.begin(), friends.begin() + std::ptrdiff_t(nLeft));
    split.right.assign(friends.begin() + std::ptrdiff_t(nLeft), friends.end());
    return split;
}

double leftSide(int leftFriends)
{
    // With nobody on the left only the ear and the outer margin remain.
    if (leftFriends == 0)
        return Shape::ear + Shape::minOuterPad;
    // The slots plus the gaps between neighbours, then the gap to the notch, the ear and the outer
    // pad.
    return Strip::slot * leftFriends + Strip::faceGap * (leftFriends - 1) + Strip::innerGap +
           Shape::ear + Shape::minOuterPad;
}

double rightSide(int rightFriends)
{
    // The three fixed items, me, plus and gear, always sit on the right, so this side is never
    // empty.
    const int items = rightFriends + 3;
    return Strip::slot * items + Strip::faceGap * (items - 1) + Strip::innerGap + Shape::ear +
           Shape::minOuterPad;
}

std::vector<PlacedItem> placeItems(const std::vector<Friend> &friends, double notchWidth,
                                   double notchHeight, double windowWidth)
{
    const int count = int(friends.size());
    const int nLeft = leftCount(count);
    const double notchLeft = (windowWidth - notchWidth) / 2;
    const double notchRight = notchLeft + notchWidth;
    // Centres every item vertically within the notch height.
    const double y = (notchHeight - Strip::itemHeight) / 2;
    auto frameAt = [&](double x) { return QRectF(x, y, Strip::slot, Strip::itemHeight); };

    std::vector<PlacedItem> items;
    items.reserve(size_t(count) + 3);
    // k counts outward from the notch, so the last left friend sits nearest to it: with five
    // friends on the left, k = 0 places index 4.
    for (int k = 0; k < nLeft; ++k) {
        const int index = nLeft - 1 - k;
        items.push_back({PlacedItem::Kind::face, friends[size_t(index)].id(), index,
                         frameAt(notchLeft - Strip::innerGap - Strip::slot - Strip::pitch * k)});
    }
    // The right-side calls share this counter, so each item lands one pitch further out, starting
    // with me at k = 0.
    int k = 0;
    auto right = [&](PlacedItem::Kind kind, const QString &id, int index) {
        items.push_back({kind, id, index, frameAt(notchRight + Strip::innerGap + Strip::pitch * k)});
        ++k;
    };
    right(PlacedItem::Kind::me, meId, -1);
    for (int index = nLeft; index < count; ++index)
        right(PlacedItem::Kind::face, friends[size_t(index)].id(), index);
    right(PlacedItem::Kind::plus, plusId, -1);
    right(PlacedItem::Kind::gear, gearId, -1);
    return items;
}

ItemFrames computeFaceFrames(const std::vector<Friend> &friends, double notchWidth,
                             double notchHeight, double windowWidth)
{
    ItemFrames frames;
    for (const PlacedItem &item : placeItems(friends, notchWidth, notchHeight, windowWidth))
        frames.insert_or_assign(item.id, item.frame);
    return frames;
}

} // namespace zelko::StripLayout
