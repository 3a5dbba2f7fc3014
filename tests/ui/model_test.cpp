/*
 * Tests NotchModel, which splits the friend list into the sides left and right of the notch, sizes
 * both sides and lays out face frames in window coordinates. The worked numbers use a 40-point
 * pitch, 24 × 26 frames at y 3 and a 185-point notch centred in the window. Further tests check
 * that setters emit their change signals only for real changes, with exceptions the tests pin
 * down, and that bubble parts and placements follow the bubbles and current frames.
 */
#include "BumpUI/notchmodel.h"
#include "tests/ui/uitestsupport.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace zelko {
namespace {

using test::friends;
using test::makeFriend;

TEST(NotchModelLayout, SplitsFriendsAndSizesBothSides)
{
    struct Row {
        int n, left, right;
    };
    // Up to four friends all go left; from four on, left is n / 2 rounded down plus 2, and right
    // takes the rest.
    const Row table[] = {{0, 0, 0}, {1, 1, 0},  {2, 2, 0},  {3, 3, 0},  {4, 4, 0},
                         {5, 4, 1}, {6, 5, 1},  {7, 5, 2},  {8, 6, 2},  {9, 6, 3},
                         {10, 7, 3}, {11, 7, 4}, {12, 8, 4}};
    for (const Row &row : table) {
        SCOPED_TRACE(row.n);
        NotchModel model(friends(row.n));
        const auto left = model.leftFriends();
        const auto right = model.rightFriends();
        ASSERT_EQ(int(left.size()), row.left);
        ASSERT_EQ(int(right.size()), row.right);
        // The first friends go left, the rest right, both in list order.
        for (int i = 0; i < row.n; ++i) {
            const Friend &placed = i < row.left ? left[size_t(i)] : right[size_t(i - row.left)];
            EXPECT_EQ(placed.id(), QStringLiteral("f%1").arg(i));
        }
        // Each friend adds 40 points; an empty left side is still 14 wide, and the right side's
        // 128 is three more 40-point items plus 8.
        EXPECT_EQ(model.leftSide(), row.left == 0 ? 14 : 40 * row.left + 8);
        EXPECT_EQ(model.rightSide(), 40 * row.right + 128);
        // With an odd count from three on, the sides balance, e.g. 7 friends give 5 × 40 + 8 = 2 ×
        // 40 + 128 = 208.
        if (row.n >= 3 && row.n % 2 == 1) {
            EXPECT_EQ(model.leftSide(), model.rightSide());
        }
        if (row.n >= 4 && row.n % 2 == 0) {
            EXPECT_EQ(model.leftSide(), model.rightSide() + 40);
        }
    }
}

TEST(NotchModelLayout, WorkedExampleOfSevenFriends)
{
    std::vector<Friend> seven;
    for (const char *id : {"A", "B", "C", "D", "E", "F", "G"})
        seven.push_back(makeFriend(QString::fromLatin1(id)));
    NotchModel model(seven);
    EXPECT_EQ(model.leftSide(), 208);
    EXPECT_EQ(model.rightSide(), 208);
    // 208 + 185 + 208 = 601 wide.
    EXPECT_EQ(model.formSize(), QSizeF(601, 32));
    // The needed window is 280 points wider than the form, leaving 140 on each side.
    EXPECT_EQ(model.neededWindowSize(), QSizeF(881, 124));

    model.setWindowSize(model.neededWindowSize());
    // (881 - 601) / 2 = 140.
    EXPECT_EQ(model.formX(), 140);
    const ItemFrames frames = model.faceFrames();
    // The notch spans 348 to 533. E, the last left friend, sits nearest the notch at 348 - 34 =
    // 314, and the own item starts 10 past its right end at 543.
    const std::pair<const char *, double> xs[] = {
        {"E", 314},  {"D", 274}, {"C", 234}, {"B", 194},    {"A", 154},
        {"me", 543}, {"F", 583}, {"G", 623}, {"plus", 663}, {"gear", 703}};
    ASSERT_EQ(frames.size(), std::size(xs));
    for (const auto &[id, x] : xs) {
        SCOPED_TRACE(id);
        EXPECT_EQ(frames.at(QString::fromLatin1(id)), QRectF(x, 3, 24, 26));
    }
    // The outermost items keep the ear and the outer margin from the slab's ends.
    EXPECT_EQ(frames.at(QStringLiteral("A")).left() - model.formX(), 14);
    // The gear ends at 703 + 24 = 727, and 140 + 601 - 727 = 14.
    EXPECT_EQ(model.formX() + model.formSize().width() - frames.at(QStringLiteral("gear")).right(), 14);
}

TEST(NotchModelLayout, NoFriendsLeavesTheFixedItems)
{
    NotchModel model;
    EXPECT_TRUE(model.leftFriends().empty());
    EXPECT_TRUE(model.rightFriends().empty());
    // The left side keeps its 14-point minimum even when empty.
    EXPECT_EQ(model.leftSide(), 14);
    EXPECT_EQ(model.rightSide(), 128);
    const ItemFrames frames = model.faceFrames();
    // Only the own, plus and gear items remain.
    EXPECT_EQ(frames.size(), 3u);
    EXPECT_TRUE(frames.count(QStringLiteral("me")) && frames.count(QStringLiteral("plus")) &&
                frames.count(QStringLiteral("gear")));
}

TEST(NotchModelLayout, RemovingAFriendFromSixNarrowsOnlyTheLeft)
{
    NotchModel model(friends(6));
    const double left = model.leftSide(), right = model.rightSide();
    // Six friends split 5 and 1, five split 4 and 1, so only the left loses an item.
    model.editFriends([](std::vector<Friend> &list) { list.pop_back(); });
    EXPECT_EQ(model.leftSide(), left - 40);
    EXPECT_EQ(model.rightSide(), right);
}

TEST(NotchModelLayout, ZeroWindowStillComputesFrames)
{
    NotchModel model(friends(2));
    EXPECT_EQ(model.windowSize(), QSizeF(0, 0));
    // With a zero-wide window the notch is centred on x 0 and spans -92.5 to 92.5.
    EXPECT_EQ(model.formX(), -92.5 - model.leftSide());
    const ItemFrames frames = model.faceFrames();
    EXPECT_EQ(frames.size(), 5u);
    // f1, the last left friend, sits nearest the notch at -92.5 - 34.
    EXPECT_EQ(frames.at(QStringLiteral("f1")), QRectF(-92.5 - 34, 3, 24, 26));
    EXPECT_EQ(frames.at(QStringLiteral("me")), QRectF(92.5 + 10, 3, 24, 26));
}

TEST(NotchModelLayout, SharedIdsKeepTheFrameEnteredLast)
{
    // Five friends: four left, one right. Left frames are entered from the notch outwards,
    // then the right side in order.
    NotchModel model({makeFriend(QStringLiteral("dup")), makeFriend(QStringLiteral("x")),
                      makeFriend(QStringLiteral("dup")), makeFriend(QStringLiteral("y")),
                      makeFriend(QStringLiteral("me"))});
    model.setWindowSize({800, 124});
    // faceFrames is keyed by id, so a later frame with the same id replaces an earlier one.
    const ItemFrames frames = model.faceFrames();
    const double notchLeft = (800 - 185) / 2.0, notchRight = notchLeft + 185;
    EXPECT_EQ(frames.size(), 6u); // dup, x, y, me, plus, gear
    // The first "dup" (farthest left) is entered after the third, so it wins.
    EXPECT_EQ(frames.at(QStringLiteral("dup")).left(), notchLeft - 34 - 3 * 40);
    // The friend "me" sits right after the own item and replaces its frame.
    EXPECT_EQ(frames.at(QStringLiteral("me")).left(), notchRight + 10 + 40);
}

TEST(NotchModelObservation, EqualValuesDoNotNotifyClosuresAndInPlaceChangesDo)
{
    NotchModel model(friends(3));
    QSignalSpy friendsSpy(&model, &NotchModel::friendsChanged);
    QSignalSpy hoverSpy(&model, &NotchModel::hoveredIdChanged);
    QSignalSpy pointerSpy(&model, &NotchModel::onPointerChanged);
    QSignalSpy bubblesSpy(&model, &NotchModel::bubblesChanged);
    QSignalSpy sizeSpy(&model, &NotchModel::windowSizeChanged);
    QSignalSpy stateSpy(&model, &NotchModel::myStateChanged);

    // An equal list emits nothing, while editFriends emits even when the edit changes nothing.
    model.setFriends(friends(3));
    EXPECT_EQ(friendsSpy.count(), 0);
    model.setFriends(friends(4));
    EXPECT_EQ(friendsSpy.count(), 1);
    model.editFriends([](std::vector<Friend> &) {});
    EXPECT_EQ(friendsSpy.count(), 2);

    model.setHoveredId(QStringLiteral("f1"));
    model.setHoveredId(QStringLiteral("f1"));
    EXPECT_EQ(hoverSpy.count(), 1);
    model.setHoveredId(std::nullopt);
    EXPECT_EQ(hoverSpy.count(), 2);

    // setOnPointer emits on every call, even with the same empty value.
    model.setOnPointer({});
    model.setOnPointer({});
    EXPECT_EQ(pointerSpy.count(), 2);

    // setBubble emits on every call and removeBubble emits even for an unknown id, while
    // setBubbles with an equal map emits nothing.
    model.setBubble(QStringLiteral("me"), Bubble::word(QStringLiteral("online")));
    model.setBubble(QStringLiteral("me"), Bubble::word(QStringLiteral("online")));
    EXPECT_EQ(bubblesSpy.count(), 2);
    model.setBubbles(model.bubbles());
    EXPECT_EQ(bubblesSpy.count(), 2);
    model.removeBubble(QStringLiteral("nobody"));
    EXPECT_EQ(bubblesSpy.count(), 3);

    // The window size starts at 0 × 0, so setting it again is no change.
    model.setWindowSize({0, 0});
    EXPECT_EQ(sizeSpy.count(), 0);
    model.setWindowSize({881, 124});
    EXPECT_EQ(sizeSpy.count(), 1);

    // The model starts online, so only the switch to focus emits.
    model.setMyState(PresenceState::online);
    EXPECT_EQ(stateSpy.count(), 0);
    model.setMyState(PresenceState::focus);
    EXPECT_EQ(stateSpy.count(), 1);
}

TEST(NotchModelBubbles, PartsAndPlacementsFollowTheFriends)
{
    NotchModel model({makeFriend(QStringLiteral("fox"), QStringLiteral("Blue Fox"))});
    model.setWindowSize(model.neededWindowSize());
    // No bubble has been set, so there are no parts.
    EXPECT_FALSE(model.bubbleParts(QStringLiteral("fox")));

    model.setBubble(QStringLiteral("fox"), Bubble::will(InlineEvent::sent));
    model.setBubble(QStringLiteral("me"), Bubble::will(InlineEvent::sent));
    EXPECT_EQ(model.bubbleParts(QStringLiteral("fox"))->text, QStringLiteral("bump blue"));
    // The own item has no friend name, so the text keeps the trailing space.
    EXPECT_EQ(model.bubbleParts(QStringLiteral("me"))->text, QStringLiteral("bump "));
    EXPECT_EQ(model.bubblePlacements().size(), 2u);
    // The tail points at the centre of the friend's face frame.
    EXPECT_EQ(model.bubblePlacements().at(QStringLiteral("fox")).tailX,
              model.faceFrames().at(QStringLiteral("fox")).center().x());

    // A friend who has just been removed keeps the bubble but has no frame, so no placement.
    model.setFriends({});
    // Bubbles are kept when the friends go away; only the frames vanish.
    EXPECT_EQ(model.bubbles().size(), 2u);
    EXPECT_EQ(model.bubblePlacements().count(QStringLiteral("fox")), 0u);
    // The own item still has a frame, so its bubble is still placed.
    EXPECT_EQ(model.bubblePlacements().count(QStringLiteral("me")), 1u);
}

} // namespace
} // namespace zelko
