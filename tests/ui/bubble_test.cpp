/*
 * Tests the bubble helpers: makeBubbleParts, which turns a Bubble (a word, soon, an event or a
 * will) and an optional friend into emoji, text and a dim flag; Bubble equality; text measurement
 * and bubble width; and placeBubbles, which puts each item's bubble in a row above it.
 * PlacementFixture lines up items 40 points apart with a fixed bubble width, so rows and frames
 * can be worked out by hand.
 */
#include "BumpUI/bubble.h"
#include "BumpUI/tokens.h"
#include "tests/ui/uitestsupport.h"

#include <QFontMetricsF>
#include <gtest/gtest.h>

#include <cmath>

namespace zelko {
namespace {

using test::makeFriend;

TEST(BubbleParts, TextTable)
{
    // The will rows below expect this name to appear as "blue".
    const Friend fox = makeFriend(QStringLiteral("fox"), QStringLiteral("Blue Fox"));
    const QString hand = QStringLiteral("\U0001F44B");
    struct Row {
        Bubble bubble;
        std::optional<QString> emoji;
        QString text;
        bool dim = false;
    };
    // dim defaults to false, so only the soon row sets it; it shares its text with a plain word
    // row and differs only by dimming.
    const Row table[] = {
        {Bubble::word(QStringLiteral("hold to talk \u00B7 soon")), std::nullopt,
         QStringLiteral("hold to talk \u00B7 soon")},
        {Bubble::soon(), std::nullopt, QStringLiteral("hold to talk \u00B7 soon"), true},
        {Bubble::event(InlineEvent::sent), std::nullopt, QStringLiteral("sent \u2713")},
        {Bubble::event(InlineEvent::sentQuietly), std::nullopt, QStringLiteral("lands quietly")},
        {Bubble::event(InlineEvent::held), std::nullopt, QStringLiteral("held \u23F3")},
        {Bubble::event(InlineEvent::bumpedYou), hand, QStringLiteral("bump back")},
        {Bubble::event(InlineEvent::arrived), QStringLiteral("\U0001F440"), QStringLiteral("is here!")},
        {Bubble::event(InlineEvent::missed), QStringLiteral("\U0001F4A8"), QStringLiteral("missed")},
        {Bubble::event(InlineEvent::joined), QStringLiteral("\u2728"), QStringLiteral("joined!")},
        {Bubble::event(InlineEvent::addedYou), hand, QStringLiteral("added you")},
        {Bubble::will(InlineEvent::sent), std::nullopt, QStringLiteral("bump blue")},
        {Bubble::will(InlineEvent::sentQuietly), std::nullopt, QStringLiteral("bump blue \u00B7 quietly")},
        {Bubble::will(InlineEvent::held), std::nullopt, QStringLiteral("bump blue \u00B7 held")},
        {Bubble::will(InlineEvent::bumpedYou), hand, QStringLiteral("bump back")},
        {Bubble::will(InlineEvent::arrived), std::nullopt, QStringLiteral("bump blue")},
        {Bubble::will(InlineEvent::missed), std::nullopt, QStringLiteral("bump blue")},
        {Bubble::will(InlineEvent::joined), std::nullopt, QStringLiteral("bump blue")},
        {Bubble::will(InlineEvent::addedYou), std::nullopt, QStringLiteral("bump blue")},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(makeBubbleParts(row.bubble, &fox), (BubbleParts{row.emoji, row.text, row.dim}));
    }
    // Without a friend the name is empty and "bump " keeps its trailing space.
    EXPECT_EQ(makeBubbleParts(Bubble::will(InlineEvent::held), nullptr).text,
              QStringLiteral("bump  \u00B7 held"));
    // With no friend and nothing after the name, the text is just "bump" with its space.
    EXPECT_EQ(makeBubbleParts(Bubble::will(InlineEvent::sent), nullptr).text, QStringLiteral("bump "));
}

TEST(BubbleParts, EqualityByCaseAndPayload)
{
    // The precomposed é and e plus a combining acute compare equal, so word equality is not
    // code-unit equality.
    EXPECT_EQ(Bubble::word(QStringLiteral("\u00E9")), Bubble::word(QStringLiteral("e\u0301")));
    // The same text under a different case still differs.
    EXPECT_NE(Bubble::word(QStringLiteral("sent")), Bubble::event(InlineEvent::sent));
    EXPECT_NE(Bubble::event(InlineEvent::sent), Bubble::will(InlineEvent::sent));
    EXPECT_EQ(Bubble::soon(), Bubble::soon());
}

TEST(BubbleWidth, MeasuresInTheBundledFontRoundedUpToTheHalfPoint)
{
    // Without the bundled family the widths below would come from some fallback font.
    ASSERT_FALSE(Tokens::Font::bundledFamily().isEmpty());
    const QFont font = Tokens::Font::nsHeavy(11);
    for (const QString &text : {QStringLiteral("bump blue"), QStringLiteral("i"), QStringLiteral("sent \u2713")}) {
        SCOPED_TRACE(text.toStdString());
        const double raw = QFontMetricsF(font).horizontalAdvance(text);
        const double measured = measureTextWidth(text, font);
        // Twice the width being whole means a multiple of 0.5; with the two bounds after it, it is
        // the raw advance rounded up to the next half point, e.g. 41.3 becomes 41.5.
        EXPECT_EQ(measured * 2, std::ceil(measured * 2));
        EXPECT_GE(measured, raw);
        EXPECT_LT(measured - raw, 0.5);
    }
    const BubbleParts plain{std::nullopt, QStringLiteral("missed"), false};
    // A bubble without emoji is its text width plus 18 points.
    EXPECT_EQ(bubbleWidth(plain), measureTextWidth(plain.text, font) + 18);
    const BubbleParts withEmoji{QStringLiteral("\U0001F4A8"), QStringLiteral("missed"), false};
    const double emoji = measureTextWidth(*withEmoji.emoji, Tokens::Font::emoji(12));
    EXPECT_GT(emoji, 0);
    // An emoji adds its own width in the 12-point emoji font plus a 4-point gap.
    EXPECT_EQ(bubbleWidth(withEmoji), bubbleWidth(plain) + emoji + 4);
}

/// Items 40 points apart, each with a bubble of a fixed width.
struct PlacementFixture {
    Bubbles bubbles;
    ItemFrames frames;
    BubblePlacements place(double width, double windowWidth = 800) const
    {
        // The width function ignores the parts, so every bubble has the fixture's fixed width.
        return placeBubbles(bubbles, {}, frames, 32, windowWidth,
                            [width](const BubbleParts &) { return width; });
    }
    explicit PlacementFixture(int count, double firstX = 300)
    {
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("i%1").arg(i);
            bubbles.emplace(id, Bubble::word(id));
            // Frames are 24 wide, so the face centres sit at 312, 352, 392 and onward, 40 points
            // apart.
            frames.emplace(id, QRectF(firstX + 40 * i, 3, 24, 26));
        }
    }
};

// Collects rows in the placements' iteration order, which the expectations take as i0, i1, i2 and
// onward.
std::vector<int> rows(const BubblePlacements &placements)
{
    std::vector<int> result;
    for (const auto &[id, placement] : placements)
        result.push_back(placement.row);
    return result;
}

TEST(BubblePlacement, RowsForNeighbouringBubbles)
{
    // 60-wide bubbles over centres 40 apart would overlap, so neighbours alternate rows; 150-wide
    // ones reach farther and climb to a third row.
    EXPECT_EQ(rows(PlacementFixture(3).place(60)), (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(rows(PlacementFixture(4).place(150)), (std::vector<int>{1, 2, 3, 3}));
    // Narrower than 34 points, neighbours share the first row.
    EXPECT_EQ(rows(PlacementFixture(3).place(33.5)), (std::vector<int>{1, 1, 1}));
    // Exactly 34: the gap is 6, and the comparison is strict.
    EXPECT_EQ(rows(PlacementFixture(2).place(34)), (std::vector<int>{1, 2}));

    const BubblePlacements placed = PlacementFixture(4).place(150);
    const BubblePlacement &last = placed.at(QStringLiteral("i3"));
    // i3's centre is 300 + 120 + 12 = 432, so a 150-wide bubble starts at 357; row 3 sits at a top
    // of 32 + 6 + 52 = 90.
    EXPECT_EQ(last.frame, QRectF(300 + 120 + 12 - 75, 32 + 6 + 52, 150, 22));
    EXPECT_EQ(last.tailX, 432);
}

TEST(BubblePlacement, EdgeInsets)
{
    // The leftmost face's bubble would start left of the inset: it starts at 4, and the tail
    // still points at the face.
    const BubblePlacement left = PlacementFixture(1, 10).place(60).at(QStringLiteral("i0"));
    // The centre is 22, so a centred 60-wide bubble would start at -8; it is pushed to the 4-point
    // inset.
    EXPECT_EQ(left.frame.left(), 4);
    EXPECT_EQ(left.tailX, 22);
    // A bubble wider than the panel less both insets: the right-hand limit wins.
    const BubblePlacement wide = PlacementFixture(1, 40).place(120, 100).at(QStringLiteral("i0"));
    // Centre 52 and width 120 in a 100-wide panel: the right limit 96 gives a left of -24.
    EXPECT_EQ(wide.frame.left(), 100 - 4 - 120);
    // Near the right edge.
    const BubblePlacement right = PlacementFixture(1, 770).place(60).at(QStringLiteral("i0"));
    // Centre 782: a centred bubble would end at 812; it is pulled back to 800 - 4.
    EXPECT_EQ(right.frame.right(), 796);
}

TEST(BubblePlacement, ItemsWithoutAFrameAreLeftOut)
{
    PlacementFixture fixture(2);
    // With i0 gone, i1 has no neighbour to the left and takes the first row.
    fixture.frames.erase(QStringLiteral("i0"));
    const BubblePlacements placed = fixture.place(60);
    EXPECT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed.at(QStringLiteral("i1")).row, 1);
}

} // namespace
} // namespace zelko
