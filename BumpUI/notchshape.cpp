/*
 * Builds the slab outline from two corner sizes, each clamped to the rect, and joins them into a
 * single closed path of four cubic corners and straight edges.
 */
#include "BumpUI/notchshape.h"

#include <algorithm>

namespace zelko {

namespace {
// Makes a cubic Bézier curve approximate a quarter circle.
constexpr double k = 0.5523;
} // namespace

double NotchShape::effectiveEar(const QRectF &rect) const
{
    return std::min(rect.height() / 2, ear);
}

// For a 100 by 20 rect with ear 8 and radius 10, e is 8 and r is min(12, 42, 10) = 10. At width
// 30, r drops to (30 - 16) / 2 = 7.
double NotchShape::effectiveBottomRadius(const QRectF &rect) const
{
    const double e = effectiveEar(rect);
    return std::min(rect.height() - e, std::min((rect.width() - 2 * e) / 2, bottomRadius));
}

QPainterPath NotchShape::path(const QRectF &rect) const
{
    const double e = effectiveEar(rect);
    const double r = effectiveBottomRadius(rect);
    const double minX = rect.left(), minY = rect.top(), maxX = rect.right(), maxY = rect.bottom();

    QPainterPath p;
    p.moveTo(minX, minY);
    // Each control point sits k times the corner size from its end. This corner bends from the
    // top-left point inward and down to the side at minX + e.
    p.cubicTo(minX + k * e, minY, minX + e, minY + e - k * e, minX + e, minY + e);
    p.lineTo(minX + e, maxY - r);
    p.cubicTo(minX + e, maxY - r + k * r, minX + e + r - k * r, maxY, minX + e + r, maxY);
    p.lineTo(maxX - e - r, maxY);
    p.cubicTo(maxX - e - r + k * r, maxY, maxX - e, maxY - r + k * r, maxX - e, maxY - r);
    p.lineTo(maxX - e, minY + e);
    p.cubicTo(maxX - e, minY + e - k * e, maxX - k * e, minY, maxX, minY);
    p.closeSubpath();
    return p;
}

} // namespace zelko
