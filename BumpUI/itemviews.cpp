/*
 * Sizes and draws the strip's pieces: the hover, press and pop scales and their timings, the
 * hold-progress arc, the tool symbols, the me item's help text, and speech bubbles. A bubble's
 * body (capsule, tail, optional stem) is rebuilt by bodyParts from the frame, tailOffset and the
 * current stem height. The same pieces feed painting, the outline path and the bounds. The shadow
 * is the body painted alone, with its alpha blurred and colour dropped to black, then drawn
 * shadowY lower at shadowOpacity. render() composes shadow, body and text into one image and
 * reports where its corner lies relative to the frame; paint() draws the same straight onto a
 * painter.
 */
#include "BumpUI/itemviews.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zelko {

using namespace Tokens;

// Popped wins over pressed, and pressed over hovered.
double Scaled::scale() const
{
    if (popped)
        return Hover::popScale;
    if (pressed)
        return Hover::pressScale;
    if (hovered)
        return Hover::scale;
    return 1;
}

double Scaled::duration() const
{
    // Pressed is checked before popped here, so a press while popped takes the press duration even
    // though scale() still answers the pop scale.
    if (pressed)
        return Motion::press;
    if (popped)
        return Motion::pop;
    if (hovered)
        return Motion::hover;
    return Motion::settle;
}

void HoldArc::paint(QPainter &painter, QPointF centre, double progress, double opacity)
{
    // Nothing is drawn at zero progress or opacity; progress above 1 draws a full circle.
    if (progress <= 0 || opacity <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(painter.opacity() * opacity);
    QPen pen(Color::arc(), Hover::arcWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF circle(centre.x() - side / 2, centre.y() - side / 2, side, side);
    // Qt's angles run counter-clockwise from three o'clock in sixteenths of a degree: start at
    // twelve o'clock and sweep clockwise.
    const int span = -qRound(std::min(progress, 1.0) * 360 * 16);
    // Example: progress 0.25 gives a span of −1440, a quarter turn clockwise from twelve o'clock.
    painter.drawArc(circle, 90 * 16, span);
    painter.restore();
}

QPainterPath toolSymbolPath(ToolSymbol symbol, double size)
{
    QPainterPath path;
    // Odd-even filling lets the cog's inner circle punch a hole through the teeth polygon.
    path.setFillRule(Qt::OddEvenFill);
    if (symbol == ToolSymbol::plus) {
        // Two heavy bars with round ends, as wide as a capital letter of the size.
        const double arm = size * 0.4, bar = size * 0.19;
        QPainterPath horizontal, vertical;
        horizontal.addRoundedRect(QRectF(-arm, -bar / 2, 2 * arm, bar), bar / 2, bar / 2);
        vertical.addRoundedRect(QRectF(-bar / 2, -arm, bar, 2 * arm), bar / 2, bar / 2);
        // Uniting the bars gives one outline; simply adding them would leave their crossing
        // unfilled under odd-even filling.
        return horizontal.united(vertical);
    }
    // A filled cog of eight teeth with a round hole.
    const int teeth = 8;
    const double outer = size * 0.5, inner = size * 0.37, hole = size * 0.16;
    const double step = 2 * M_PI / teeth;
    QPolygonF outline;
    for (int i = 0; i < teeth; ++i) {
        const double a = i * step;
        const double half = step * 0.22;
        // Each tooth has four points: up from the inner radius, two tips at the outer radius, and
        // back down. With eight teeth the step is 45°, the tips sit ±9.9° from the tooth's angle,
        // and the inner points sit ±16.56° from it.
        outline << QPointF(std::cos(a - step / 2 + half * 0.6) * inner, std::sin(a - step / 2 + half * 0.6) * inner)
                << QPointF(std::cos(a - half) * outer, std::sin(a - half) * outer)
                << QPointF(std::cos(a + half) * outer, std::sin(a + half) * outer)
                << QPointF(std::cos(a + step / 2 - half * 0.6) * inner, std::sin(a + step / 2 - half * 0.6) * inner);
    }
    // The outline is closed explicitly so the last tooth's descent joins the first tooth's rise.
    outline << outline.first();
    path.addPolygon(outline);
    path.addEllipse(QPointF(0, 0), hole, hole);
    return path;
}

double ToolItem::opacity() const
{
    // Linear in the clamped hover amount: the rest opacity at 0, fully opaque at 1.
    return Hover::toolRestOpacity + (1 - Hover::toolRestOpacity) * std::clamp(hoverAmount, 0.0, 1.0);
}

void ToolItem::paint(QPainter &painter, QPointF centre) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = std::clamp(hoverAmount, 0.0, 1.0);
    const QColor rest = Color::cellDark(), hover = Color::plusHover();
    // Each channel is interpolated linearly between the rest and hover colours.
    const QColor circle = QColor::fromRgbF(rest.redF() + (hover.redF() - rest.redF()) * float(t),
                                           rest.greenF() + (hover.greenF() - rest.greenF()) * float(t),
                                           rest.blueF() + (hover.blueF() - rest.blueF()) * float(t));
    painter.setPen(Qt::NoPen);
    painter.setBrush(circle);
    painter.drawEllipse(centre, Strip::slot / 2, Strip::slot / 2);
    painter.setBrush(Qt::white);
    painter.translate(centre);
    // The symbol path is centred on the origin, so the painter is moved to the item centre first.
    painter.drawPath(toolSymbolPath(symbol, size));
    painter.restore();
}

QString meItemHelp(PresenceState state)
{
    // The help describes the current state and what a click switches to, separated by a middle
    // dot.
    return state == PresenceState::focus ? QStringLiteral("focus \u00B7 click to go online")
                                         : QStringLiteral("online \u00B7 click to focus");
}

double BubbleView::stemHeight(int row)
{
    // Row 1 has no stem; row n reaches up n − 1 row pitches plus 1 point, so row 3 gets 2 ×
    // rowPitch + 1.
    return row >= 2 ? (row - 1) * Bubble::rowPitch + 1 : 0;
}

double BubbleView::currentStemHeight() const
{
    // When set, stemHeightNow takes precedence over the height that follows from the row.
    return stemHeightNow ? *stemHeightNow : stemHeight(row);
}

namespace {
/// The three pieces of a bubble's body around a capsule that fills `frame`.
struct BodyParts {
    QPainterPath capsule;
    QPainterPath tail;
    /// Empty in the first row, where the tail reaches up to the slab by itself.
    QRectF stem;
};

BodyParts bodyParts(const BubbleView &view, const QRectF &frame)
{
    BodyParts parts;
    const double radius = frame.height() / 2;
    parts.capsule.addRoundedRect(frame, radius, radius);

    // The tail: a rounded square turned by 45 degrees, hung from the top centre and moved
    // over the item.
    const double tailX = frame.center().x() + view.tailOffset;
    QPainterPath square;
    square.addRoundedRect(QRectF(-Bubble::tail / 2, -Bubble::tail / 2, Bubble::tail, Bubble::tail),
        Bubble::tailRadius, Bubble::tailRadius);
    // The square is centred 3 points less than half its side below the capsule top. Turned by 45
    // degrees, its upper corner rises above the capsule while the rest hides inside the capsule's
    // fill.
    parts.tail
        = QTransform().translate(tailX, frame.top() + Bubble::tail / 2 - 3).rotate(45).map(square);

    const double s = view.currentStemHeight();
    // Stems of 1 point or less are skipped. The stem ends 1 point above the capsule, within the
    // height the tail already covers.
    if (s > 1)
        parts.stem
            = QRectF(tailX - Bubble::stemWidth / 2, frame.top() - 1 - s, Bubble::stemWidth, s);
    return parts;
}
} // namespace

void BubbleView::paintBody(QPainter &painter, const QRectF &frame) const
{
    const BodyParts body = bodyParts(*this, frame);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Color::bubble());
    painter.drawPath(body.capsule);
    painter.drawPath(body.tail);
    if (!body.stem.isEmpty()) {
        painter.setBrush(Color::stem());
        painter.drawRect(body.stem);
    }
    painter.restore();
}

QPainterPath BubbleView::outline(const QRectF &frame) const
{
    const BodyParts body = bodyParts(*this, frame);
    // One path covering everything paintBody fills.
    QPainterPath path = body.capsule.united(body.tail);
    if (!body.stem.isEmpty()) {
        QPainterPath stem;
        stem.addRect(body.stem);
        path = path.united(stem);
    }
    return path;
}

namespace {
struct TextRow {
    // Built once, in the static inside paintRow, instead of on every paint.
    QFont emojiFont = Font::emoji(Bubble::emoji);
    QFont textFont = Font::heavy(Bubble::text);
};

void paintRow(QPainter &painter, const BubbleParts &parts, const QRectF &frame)
{
    static const TextRow fonts;
    // Emoji and text form one row centred in the frame: text 40, emoji 16 and a gap of 4 make a
    // 60-point row starting 30 left of centre.
    const double textWidth = measureTextWidth(parts.text, fonts.textFont);
    const double emojiWidth = parts.emoji ? measureTextWidth(*parts.emoji, fonts.emojiFont) : 0;
    const double total = textWidth + (parts.emoji ? emojiWidth + Bubble::emojiGap : 0);
    double x = frame.center().x() - total / 2;
    if (parts.emoji) {
        painter.setFont(fonts.emojiFont);
        painter.setPen(Qt::black);
        // One extra point of width plus TextDontClip keeps rounding in the measured width from
        // clipping or wrapping the last glyph.
        painter.drawText(QRectF(x, frame.top(), emojiWidth + 1, frame.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, *parts.emoji);
        x += emojiWidth + Bubble::emojiGap;
    }
    painter.setFont(fonts.textFont);
    painter.setPen(parts.dim ? Color::bubbleDim() : Color::bubbleText());
    painter.drawText(QRectF(x, frame.top(), textWidth + 1, frame.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, parts.text);
}

/// Blurs the alpha of a premultiplied black image in place: three box passes each way come
/// close to a Gaussian of the given radius.
void blurAlpha(QImage &image, int radius)
{
    if (radius <= 0)
        return;
    const int w = image.width(), h = image.height();
    std::vector<int> alpha(size_t(w) * size_t(h)), tmp(alpha.size());
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * size_t(w) + size_t(x)] = qAlpha(line[x]);
    }
    auto pass = [&](std::vector<int> &src, std::vector<int> &dst, int count, int length, int stride, int lineStride) {
        const int window = 2 * radius + 1;
        for (int l = 0; l < count; ++l) {
            const size_t base = size_t(l) * size_t(lineStride);
            int sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < length) ? src[base + size_t(i) * size_t(stride)] : 0;
            for (int i = 0; i < length; ++i) {
                dst[base + size_t(i) * size_t(stride)] = sum / window;
                const int out = i - radius, in = i + radius + 1;
                if (out >= 0)
                    sum -= src[base + size_t(out) * size_t(stride)];
                if (in < length)
                    sum += src[base + size_t(in) * size_t(stride)];
            }
        }
    };
    // Three rounds of horizontal then vertical box passes approximate the Gaussian.
    for (int i = 0; i < 3; ++i) {
        pass(alpha, tmp, h, w, 1, w);
        pass(tmp, alpha, w, h, w, 1);
    }
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgba(0, 0, 0, alpha[size_t(y) * size_t(w) + size_t(x)]);
    }
}
} // namespace

void BubbleView::paintText(QPainter &painter, const QRectF &frame) const
{
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double t = std::clamp(textProgress, 0.0, 1.0);
    const double base = painter.opacity();
    // A crossfade: at t = 0.3 the old row draws at 0.7 and the new one at 0.3 of the base opacity.
    // Without previous parts the new row draws at full opacity.
    if (previousParts && t < 1) {
        painter.setOpacity(base * (1 - t));
        paintRow(painter, *previousParts, frame);
    }
    painter.setOpacity(base * (previousParts ? t : 1));
    paintRow(painter, parts, frame);
    painter.restore();
}

namespace {
/// The area around a capsule at the origin that its tail, stem and shadow can cover.
QRectF bubbleBounds(const BubbleView &view, QSizeF size)
{
    // The blur spreads about twice its radius; leave that much room around the body.
    const double margin = 2 * Bubble::shadowRadius;
    // How far the bubble reaches above the capsule: the larger of the stem plus its 1-point gap
    // and the tail's size.
    const double reach = std::max(view.currentStemHeight() + 1, Bubble::tail);
    const double tailX = size.width() / 2 + view.tailOffset;
    // Room for the tail on either side of the capsule, plus the blur margin.
    const double left = std::min(0.0, tailX - Bubble::tail) - margin;
    const double right = std::max(size.width(), tailX + Bubble::tail) + margin;
    const double top = -reach - margin;
    // The bottom also covers the shadow's downward shift.
    const double bottom = size.height() + margin + Bubble::shadowY;
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QImage blankFor(const QRectF &bounds, double devicePixelRatio)
{
    // Rounded up so fractional bounds still fit at this pixel ratio.
    QImage image(int(std::ceil(bounds.width() * devicePixelRatio)),
                 int(std::ceil(bounds.height() * devicePixelRatio)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}
} // namespace

QImage BubbleView::render(QSizeF size, double devicePixelRatio, QPointF *offset) const
{
    const QRectF bounds = bubbleBounds(*this, size);
    QPointF shadowOffset;
    // The shadow is built at ratio 1 and scaled up with smooth transforms when drawn onto this
    // image.
    const QImage shade = shadow(QRectF(QPointF(0, 0), size), &shadowOffset);
    QImage image = blankFor(bounds, devicePixelRatio);
    image.setDevicePixelRatio(devicePixelRatio);
    {
        QPainter p(&image);
        // Moves the frame's origin to inside the image; the returned offset tells callers to draw
        // the image at the frame's corner plus the offset.
        p.translate(-bounds.topLeft());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setOpacity(Bubble::shadowOpacity);
        p.drawImage(shadowOffset, shade);
        p.setOpacity(1);
        const QRectF frame(QPointF(0, 0), size);
        paintBody(p, frame);
        paintText(p, frame);
    }
    *offset = bounds.topLeft();
    return image;
}

QImage BubbleView::shadow(const QRectF &frame, QPointF *offset) const
{
    QRectF bounds = bubbleBounds(*this, frame.size());
    // The shadow's own image leaves out the vertical shift; the offset applies it instead.
    bounds.setBottom(bounds.bottom() - Bubble::shadowY);
    const double left = bounds.left(), top = bounds.top();
    QImage image = blankFor(bounds, 1);
    {
        QPainter p(&image);
        p.translate(-left, -top);
        // Only the frame's size is used: the body is painted at the origin, and callers add the
        // offset to their own frame corner.
        paintBody(p, QRectF(QPointF(0, 0), frame.size()));
    }
    // A blur radius of r spreads like a Gaussian of deviation r / 2.
    blurAlpha(image, qRound(Bubble::shadowRadius / 2));
    *offset = QPointF(left, top + Bubble::shadowY);
    return image;
}

void BubbleView::paint(QPainter &painter, const QRectF &frame) const
{
    QPointF offset;
    const QImage shade = shadow(frame, &offset);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(painter.opacity() * Bubble::shadowOpacity);
    // The offset is relative to the frame's corner, so it is added to frame.topLeft().
    painter.drawImage(frame.topLeft() + offset, shade);
    painter.restore();
    // Body and text come after the shadow, so the shadow stays underneath.
    paintBody(painter, frame);
    paintText(painter, frame);
}

} // namespace zelko
