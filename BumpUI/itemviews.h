#pragma once

#include "BumpUI/bubble.h"
#include "BumpUI/faceview.h"
#include "BumpUI/tokens.h"

#include <QImage>
#include <QPainterPath>
#include <QRectF>

class QPainter;

/// The items of the strip and the bubble, drawn from their arguments. What animates (scale,
/// arc, fades) is passed in as the value shown at this moment; the content view runs the
/// animations.
namespace zelko {

/// The grow-on-hover, shrink-on-press, pop-on-click feedback of every item.
struct Scaled {
    bool hovered = false;
    bool pressed = false;
    bool popped = false;

    /// Pop first, then press, then hover.
    double scale() const;
    /// The duration of the move into this state, in seconds: press first, then pop, then
    /// hover; returning to rest takes the settle time.
    double duration() const;
};

/// The press-and-hold ring: a circle outline filled clockwise from the top.
struct HoldArc {
    /// The diameter of the ring's frame: the slot plus the inset on each side.
    static constexpr double side = Tokens::Strip::slot + 2 * Tokens::Hover::arcInset;
    /// Draws the arc filled to `progress`, centred on `centre`, at `opacity`.
    static void paint(QPainter &painter, QPointF centre, double progress, double opacity);
};

/// The two tool items' symbols, drawn as vector shapes.
enum class ToolSymbol { plus, gear };
/// The outline of `symbol` at point size `size`, centred on the origin.
QPainterPath toolSymbolPath(ToolSymbol symbol, double size);

/// A tool item: a dark circle with a white symbol, brightened while hovered.
struct ToolItem {
    ToolSymbol symbol;
    double size;
    QString help;
    /// 0 at rest, 1 hovered: opacity 0.55 → 1 and the circle's colour in between.
    double hoverAmount = 0;

    /// Draws the circle and the symbol centred on `centre` (the hold arc and the opacity are
    /// the caller's, as they cover the arc too).
    void paint(QPainter &painter, QPointF centre) const;
    double opacity() const;
};

/// The tooltip of the own item for `state`.
QString meItemHelp(PresenceState state);

/// A bubble: a white capsule with its text, a tail pointing up at its item, a stem joining
/// lower rows to the item, and a soft shadow under all of it.
struct BubbleView {
    BubbleParts parts;
    int row = 1;
    /// From the capsule's centre to the centre of its item.
    double tailOffset = 0;

    // How the bubble looks at this moment.
    /// The parts whose text is fading out while `parts` fades in, and how far that has gone.
    std::optional<BubbleParts> previousParts;
    double textProgress = 1;
    /// The stem's height; the default follows from the row.
    std::optional<double> stemHeightNow;

    /// The stem's height for `row`: none in row 1, one row pitch more per row below.
    static double stemHeight(int row);
    double currentStemHeight() const;

    /// The capsule, tail and stem of a bubble whose capsule fills `frame`.
    void paintBody(QPainter &painter, const QRectF &frame) const;
    /// The outline of what `paintBody` fills: the capsule, the tail and the stem.
    QPainterPath outline(const QRectF &frame) const;
    /// The text row centred in `frame`.
    void paintText(QPainter &painter, const QRectF &frame) const;
    /// The shadow of the body as an image to draw with its top-left corner at the returned
    /// offset from `frame`'s top-left corner. A shadow this soft shows no detail finer than a
    /// point, so it is blurred at one pixel per point whatever the screen's density, and drawn
    /// scaled.
    QImage shadow(const QRectF &frame, QPointF *offset) const;
    /// Shadow, body and text.
    void paint(QPainter &painter, const QRectF &frame) const;
    /// Shadow, body and text of a capsule of `size` drawn once into an image, to be drawn with
    /// its top-left corner at the returned offset from the capsule's top-left corner. Drawing
    /// text, colour emoji and a blur is costly; a bubble at rest is drawn from this image.
    QImage render(QSizeF size, double devicePixelRatio, QPointF *offset) const;

    friend bool operator==(const BubbleView &, const BubbleView &) = default;
};

} // namespace zelko
