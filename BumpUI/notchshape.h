#pragma once

#include <QPainterPath>
#include <QRectF>

#include <utility>

namespace zelko {

/// The outline of the black slab: a full-width top edge, concave "ears" at both top corners
/// where the slab flows out of the screen edge, straight sides and rounded bottom corners.
struct NotchShape {
    /// The wanted size of the concave top corners.
    double ear = 8;
    /// The wanted radius of the bottom corners.
    double bottomRadius = 10;

    /// Both values, so that an animation can interpolate them together.
    std::pair<double, double> animatableData() const { return {ear, bottomRadius}; }
    void setAnimatableData(std::pair<double, double> data)
    {
        ear = data.first;
        bottomRadius = data.second;
    }

    /// The ear actually used in `rect`: at most half the height.
    double effectiveEar(const QRectF &rect) const;
    /// The bottom radius actually used in `rect`: it fits below the ear and across the body.
    double effectiveBottomRadius(const QRectF &rect) const;

    /// One closed path of the outline in `rect`.
    QPainterPath path(const QRectF &rect) const;
};

} // namespace zelko
