#include "BumpUI/notchshape.h"

#include <gtest/gtest.h>

namespace zelko {
namespace {

TEST(NotchShape, ClampsEarAndBottomRadius)
{
    struct Row {
        QRectF rect;
        double e, r;
    };
    const Row table[] = {
        {QRectF(0, 0, 36, 20), 8, 10},     // neither limit binds
        {QRectF(0, 0, 100, 12), 6, 6},     // ear at half the height, radius below it
        {QRectF(0, 0, 30, 32), 8, 7},      // bottom corners meet in the middle
        {QRectF(0, 0, 10, 32), 8, -3},     // narrower than both ears: built all the same
        {QRectF(5, 0, 601, 32), 8, 10},    // the strip's slab
    };
    const NotchShape shape{8, 10};
    for (const Row &row : table) {
        EXPECT_EQ(shape.effectiveEar(row.rect), row.e);
        EXPECT_EQ(shape.effectiveBottomRadius(row.rect), row.r);
    }
}

TEST(NotchShape, OutlineRunsFromTheFullTopEdgeThroughEarsAndRoundedCorners)
{
    const QRectF rect(10, 0, 200, 32);
    const QPainterPath path = NotchShape{8, 10}.path(rect);
    EXPECT_EQ(path.boundingRect(), rect);
    EXPECT_EQ(path.elementAt(0), QPointF(10, 0));
    // Left ear ends at (minX + e, minY + e), going straight down.
    EXPECT_EQ(QPointF(path.elementAt(3)), QPointF(18, 8));
    EXPECT_EQ(QPointF(path.elementAt(2)), QPointF(18, 8 - 0.5523 * 8));
    EXPECT_TRUE(path.contains(QPointF(110, 16)));
    // The ear is concave: a quarter circle about (minX, minY + e), the slab outside it.
    EXPECT_TRUE(path.contains(QPointF(17, 1)));
    EXPECT_FALSE(path.contains(QPointF(11, 1)));
    EXPECT_TRUE(path.contains(QPointF(203, 1)));
    EXPECT_FALSE(path.contains(QPointF(12, 20)));        // beside the body, below the ear
    EXPECT_FALSE(path.contains(QPointF(19, 31.5)));      // cut by the bottom-left corner
    EXPECT_FALSE(path.contains(QPointF(201, 31.5)));
}

TEST(NotchShape, AnimatableDataSetsBoth)
{
    NotchShape shape;
    shape.setAnimatableData({4, 2});
    EXPECT_EQ(shape.ear, 4);
    EXPECT_EQ(shape.bottomRadius, 2);
    EXPECT_EQ(shape.animatableData(), std::make_pair(4.0, 2.0));
}

} // namespace
} // namespace zelko
