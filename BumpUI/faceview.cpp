/*
 * Paints the faces of friends and of the user. Each face is a radial-gradient disc whose colour
 * pair is picked by a hash of the friend's id that does not change between machines or runs.
 * Initials are fitted inside the circle, a prepared photo is drawn on top, and faces may also get
 * a presence ring, away dimming and an unacknowledged-bump dot. PhotoView::prepare turns a loaded
 * photo into a circular image once; FaceView and MeFace then only draw it at their photoOpacity.
 * paintInitials renders the text offscreen to find its real ink before deciding whether to shrink
 * it, and away faces are drawn into a layer, desaturated, then blended at reduced opacity.
 */
#include "BumpUI/faceview.h"

#include "BumpUI/tokens.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace zelko {

// Gives the same result as the constexpr overload over scalars: a valid surrogate pair is combined
// into one code point, so "ab" gives 97 × 31 + 98 = 3105 here too. An unpaired surrogate is hashed
// as its own 16-bit value.
std::uint32_t stableHash(const QString &id)
{
    std::uint32_t h = 0;
    // QString::toUcs4 would allocate; walking the UTF-16 code points does not.
    for (auto it = id.cbegin(); it != id.cend(); ++it) {
        char32_t scalar = it->unicode();
        if (it->isHighSurrogate() && it + 1 != id.cend() && (it + 1)->isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(*it, *(it + 1));
            ++it;
        }
        // Unsigned multiplication wraps modulo 2^32, and the mask then keeps 31 bits, so the
        // result depends only on the input and stays in 0 to 2^31 − 1.
        h = (h * 31u + std::uint32_t(scalar)) & 0x7fffffffu;
    }
    return h;
}

PalettePair paletteColours(std::uint32_t hash)
{
    static constexpr std::array<std::array<float, 6>, 6> pairs{{
        {0.878f, 0.706f, 0.353f, 0.541f, 0.353f, 0.118f},
        {0.624f, 0.890f, 0.769f, 0.180f, 0.541f, 0.408f},
        {0.725f, 0.639f, 1.0f, 0.357f, 0.247f, 0.749f},
        {0.553f, 0.573f, 0.627f, 0.227f, 0.239f, 0.278f},
        {0.561f, 0.765f, 1.0f, 0.184f, 0.435f, 0.769f},
        {1.0f, 0.694f, 0.659f, 0.753f, 0.271f, 0.227f},
    }};
    // Each row holds the light colour's RGB followed by the dark colour's RGB, as fractions from 0
    // to 1.
    const auto &p = pairs[hash % 6];
    return {QColor::fromRgbF(p[0], p[1], p[2]), QColor::fromRgbF(p[3], p[4], p[5])};
}

namespace {
QRadialGradient discGradient(const QColor &light, const QColor &dark, double size, QPointF origin)
{
    // The highlight sits up and left, at 0.35 and 0.3 of the size. For size 40 the centre is (14,
    // 12) from the origin and the radius is 30: the disc's centre (20, 20) is 10 away, so its
    // farthest edge is exactly 30 away and turns fully dark.
    const QPointF centre = origin + QPointF(size * 0.35, size * 0.3);
    QRadialGradient gradient(centre, size * 0.75, centre);
    gradient.setColorAt(0, light);
    gradient.setColorAt(1, dark);
    return gradient;
}

void drawRing(QPainter &painter, QPointF origin, double side, const QColor &colour)
{
    // Stroked inside the edge, leaving the gap between ring and disc.
    const double w = Tokens::Strip::ringWidth;
    painter.setPen(QPen(colour, w));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen width, so the stroke's outer edge touches the square's edge.
    painter.drawEllipse(QRectF(origin, QSizeF(side, side)).adjusted(w / 2, w / 2, -w / 2, -w / 2));
}

/// Lowers the saturation of a premultiplied image in place, keeping each pixel's luminance.
void desaturate(QImage &image, double saturation)
{
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = line[x];
            const double r = qRed(c), g = qGreen(c), b = qBlue(c);
            // Rec. 709 luma weights. Each channel moves toward the luminance by `saturation` (1
            // keeps the colour, 0 gives grey). Clamping to alpha keeps the pixel premultiplied,
            // where no channel may exceed alpha.
            const double lum = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            auto mix = [&](double v) { return std::clamp(int(lum + saturation * (v - lum) + 0.5), 0, qAlpha(c)); };
            line[x] = qRgba(mix(r), mix(g), mix(b), qAlpha(c));
        }
    }
}
} // namespace

QRadialGradient faceGradient(const Friend &person, double size, QPointF origin)
{
    // The same id always gives the same pair, so a friend keeps their colours across runs and
    // machines.
    const PalettePair pair = paletteColours(stableHash(person.id()));
    return discGradient(pair.light, pair.dark, size, origin);
}

namespace {
/// Where the ink of `text` falls when set centred in `disc`, found by drawing it: the box Qt
/// lays text out in says nothing of marks above or below it or of a fallback font's glyphs.
QRectF inkOf(const QRectF &disc, const QString &text, const QFont &font, double devicePixelRatio)
{
    // Room for ink twice the disc's size away on every side; anything beyond is clipped anyway.
    const QRectF area
        = disc.adjusted(-2 * disc.width(), -2 * disc.height(), 2 * disc.width(), 2 * disc.height());
    // Only coverage matters, so Alpha8 is enough. The area is five disc widths across: a 40-point
    // disc at ratio 2 gives a 200-point area and a 400×400 canvas.
    QImage canvas(int(std::ceil(area.width() * devicePixelRatio)),
        int(std::ceil(area.height() * devicePixelRatio)), QImage::Format_Alpha8);
    canvas.fill(0);
    {
        QPainter p(&canvas);
        p.scale(devicePixelRatio, devicePixelRatio);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font);
        p.setPen(Qt::black);
        // The disc is moved into canvas coordinates, and TextDontClip lets ink outside the disc
        // still land on the canvas.
        p.drawText(disc.translated(-area.topLeft()), Qt::AlignCenter | Qt::TextDontClip, text);
    }
    // The box starts inverted, and each nonzero pixel widens it; right stays −1 when nothing was
    // drawn.
    int left = canvas.width(), top = canvas.height(), right = -1, bottom = -1;
    for (int y = 0; y < canvas.height(); ++y) {
        const uchar *line = canvas.constScanLine(y);
        for (int x = 0; x < canvas.width(); ++x) {
            if (!line[x])
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    // No visible ink (whitespace, say) gives an empty rectangle, which paintInitials treats as
    // fitting.
    if (right < 0)
        return {};
    // Pixel bounds are inclusive, hence the +1. Dividing by the ratio gives points, which are then
    // shifted back from canvas to caller coordinates.
    return QRectF(
        QPointF(left, top) / devicePixelRatio, QPointF(right + 1, bottom + 1) / devicePixelRatio)
        .translated(area.topLeft());
}
} // namespace

void paintInitials(QPainter &painter, const QRectF &disc, const QString &initials,
    const QFont &font, const QColor &colour)
{
    if (initials.isEmpty())
        return;
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    // The ink is measured at the target's pixel density, never below 1×, so the measured box
    // matches what is drawn.
    const double dpr = std::max(1.0, painter.device()->devicePixelRatioF());
    const QRectF ink = inkOf(disc, initials, font, dpr);
    // A little in from the edge, where the disc's own antialiasing fades out.
    const double radius = disc.width() / 2 * 0.94;
    const QPointF centre = disc.center();
    // The ink box's corners bound all the ink, so if the farthest corner lies within the radius,
    // everything does.
    double reach = 0;
    for (const QPointF corner :
        { ink.topLeft(), ink.topRight(), ink.bottomLeft(), ink.bottomRight() })
        reach = std::max(reach, std::hypot(corner.x() - centre.x(), corner.y() - centre.y()));
    int flags = Qt::AlignCenter;
    // Example: on a 40-point disc the radius is 18.8. Ink 30×30 centred on the disc has corners
    // 21.2 out, so it is shrunk by 18.8 / 21.2 ≈ 0.886.
    if (!ink.isEmpty() && reach > radius) {
        // Ink that ran off the canvas cannot be measured: the circle bounds it all the same.
        QPainterPath circle;
        circle.addEllipse(disc);
        painter.setClipPath(circle, Qt::IntersectClip);
        // Centred on its ink and scaled until the ink's corners reach the circle at most.
        const double scale = radius / (std::hypot(ink.width(), ink.height()) / 2);
        painter.translate(centre);
        painter.scale(scale, scale);
        // Read right to left: the ink centre is moved to the origin, scaled, then moved to the
        // disc centre. drawText keeps the same rectangle and alignment that were measured, so the
        // ink lands where the transform expects.
        painter.translate(-ink.center());
        flags |= Qt::TextDontClip;
    }
    painter.drawText(disc, flags, initials);
    painter.restore();
}

QImage PhotoView::prepare(const QImage &photo, double size, double devicePixelRatio)
{
    // At least one pixel, so a zero or tiny size still makes a valid image.
    const int pixels = std::max(1, qRound(size * devicePixelRatio));
    // Expanding makes the shorter side fill the disc, and centring crops the rest evenly: a
    // 300×200 photo into 100 pixels becomes 150×100, drawn at x = −25.
    const QImage filled = photo.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding,
                                       Qt::SmoothTransformation);
    QImage disc(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    disc.fill(Qt::transparent);
    QPainter painter(&disc);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, pixels, pixels));
    painter.setClipPath(circle);
    painter.drawImage(QPointF((pixels - filled.width()) / 2.0, (pixels - filled.height()) / 2.0), filled);
    painter.end();
    // Tagging the ratio lets callers draw the image into a rectangle of `size` points at full
    // pixel density.
    disc.setDevicePixelRatio(devicePixelRatio);
    return disc;
}

void PhotoView::paint(QPainter &painter, const QImage &prepared, QPointF origin, double size,
                      double opacity)
{
    if (prepared.isNull() || opacity <= 0)
        return;
    const double saved = painter.opacity();
    // Multiplied into the painter's current opacity so an outer fade still applies, then restored
    // for later drawing.
    painter.setOpacity(saved * opacity);
    painter.drawImage(QRectF(origin, QSizeF(size, size)), prepared);
    painter.setOpacity(saved);
}

FaceView::FaceView(Friend person, double size_, bool ringed_, bool unacked_)
    : friend_(std::move(person)), size(size_), ringed(ringed_), unacked(unacked_),
      ringColour(Tokens::Color::ring(friend_.state)),
      awayAmount(friend_.state == PresenceState::away ? 1 : 0)
{
}

void FaceView::paint(QPainter &painter, QPointF origin) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double s = side();
    if (ringed)
        drawRing(painter, origin, s, ringColour);

    // With a ring the square is 6 points larger, so the disc is inset by 3 on each side, leaving
    // room for the ring and its gap.
    const QPointF discOrigin = origin + QPointF((s - size) / 2, (s - size) / 2);
    // One routine serves both the direct and the layered path so they draw identically; the photo
    // comes last and covers the initials as it fades in.
    auto drawDisc = [&](QPainter &p, QPointF at) {
        p.setPen(Qt::NoPen);
        p.setBrush(faceGradient(friend_, size, at));
        p.drawEllipse(QRectF(at, QSizeF(size, size)));
        QFont font = Tokens::Font::heavy(size * 0.44);
        font.setLetterSpacing(QFont::AbsoluteSpacing, -0.2);
        paintInitials(p, QRectF(at, QSizeF(size, size)), friend_.initials(), font, Qt::white);
        PhotoView::paint(p, photo, at, size, photoOpacity);
    };

    const double away = std::clamp(awayAmount, 0.0, 1.0);
    if (away <= 0) {
        drawDisc(painter, discOrigin);
    } else {
        // Saturation applies to the whole disc, photo included: draw it into a layer first.
        const double dpr = std::max(1.0, painter.device()->devicePixelRatioF());
        const int pixels = int(std::ceil(size * dpr));
        QImage layer(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        {
            QPainter lp(&layer);
            lp.setRenderHints(painter.renderHints());
            drawDisc(lp, QPointF(0, 0));
        }
        // Example: away 0.5 gives saturation 1 − 0.85 × 0.5 = 0.575 and opacity 1 − 0.55 × 0.5 =
        // 0.725 of the current value; at away 1 they reach 0.15 and 0.45.
        desaturate(layer, 1 - (1 - awaySaturation) * away);
        const double saved = painter.opacity();
        painter.setOpacity(saved * (1 - (1 - awayOpacity) * away));
        painter.drawImage(QRectF(discOrigin, QSizeF(size, size)), layer);
        painter.setOpacity(saved);
    }

    if (unacked) {
        // Centred 3 points in from the left edge and 3 up from the bottom, overhanging both.
        const QPointF centre = origin + QPointF(3, s - 3);
        const double border = 1.5;
        painter.setPen(QPen(Qt::black, border));
        painter.setBrush(Qt::white);
        // A radius of 5 minus half the border puts the stroke's outer edge at 5 points from the
        // centre.
        painter.drawEllipse(centre, 5 - border / 2, 5 - border / 2);
    }
    painter.restore();
}

MeFace::MeFace(PresenceState state_, QString initial_, std::optional<QUrl> photoURL_, double size_)
    : state(state_), initial(std::move(initial_)), photoURL(std::move(photoURL_)), size(size_),
      ringColour(Tokens::Color::ring(state))
{
}

void MeFace::paint(QPainter &painter, QPointF origin) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double s = side();
    drawRing(painter, origin, s, ringColour);
    // The ring is always drawn, so the disc is always inset by 3.
    const QPointF at = origin + QPointF(3, 3);
    painter.setPen(Qt::NoPen);
    // A fixed white-to-grey gradient instead of a palette pair; the photo, once loaded, is drawn
    // over it.
    painter.setBrush(discGradient(Qt::white, QColor::fromRgbF(0.6f, 0.6f, 0.6f), size, at));
    painter.drawEllipse(QRectF(at, QSizeF(size, size)));
    paintInitials(painter, QRectF(at, QSizeF(size, size)), initial,
        Tokens::Font::heavy(size * 0.44), Qt::black);
    PhotoView::paint(painter, photo, at, size, photoOpacity);
    painter.restore();
}

} // namespace zelko
