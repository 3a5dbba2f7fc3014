#pragma once

#include "BumpCore/modeltypes.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRadialGradient>
#include <QUrl>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

class QFont;
class QPainter;

namespace zelko {

/// A hash of a friend's id that is the same on every machine and in every run: over the
/// Unicode scalars, h = h × 31 + scalar, keeping the low 31 bits at every step.
constexpr std::uint32_t stableHash(std::u32string_view scalars)
{
    std::uint32_t h = 0;
    for (const char32_t scalar : scalars)
        h = (h * 31u + std::uint32_t(scalar)) & 0x7fffffffu;
    return h;
}
std::uint32_t stableHash(const QString &id);
static_assert(stableHash(U"") == 0 && stableHash(U"a") == 97 && stableHash(U"ab") == 3105);

/// One pair of the face palette: the centre and the edge of a disc's gradient.
struct PalettePair {
    QColor light;
    QColor dark;
};
/// The six pairs, chosen by `stableHash` modulo 6.
PalettePair paletteColours(std::uint32_t hash);

/// The gradient of a friend's disc of diameter `size` whose top-left corner is at `origin`.
QRadialGradient faceGradient(const Friend &person, double size, QPointF origin = {});

/// Draws `initials` in `font` and `colour`, centred in the disc that fills `disc`. Text whose
/// ink would reach past the disc's edge (a wide cluster, a tall stack of marks, a glyph taken
/// from a fallback font) is drawn smaller, centred on its ink, so it stays inside the circle.
void paintInitials(QPainter &painter, const QRectF &disc, const QString &initials,
    const QFont &font, const QColor &colour);

/// A loaded photo, drawn into a disc: scaled to fill, cropped, clipped to a circle.
struct PhotoView {
    /// The photo prepared for a disc of `size` points at `devicePixelRatio`: scaled to fill
    /// with smooth interpolation and clipped to the circle. Done once per photo and size.
    static QImage prepare(const QImage &photo, double size, double devicePixelRatio);
    /// Draws a prepared photo into the disc at `origin`.
    static void paint(QPainter &painter, const QImage &prepared, QPointF origin, double size,
                      double opacity);
};

/// A friend's face: gradient disc with initials, photo once loaded, presence ring, dimming
/// while away, and the dot of an unacknowledged bump.
struct FaceView {
    FaceView(Friend person, double size, bool ringed, bool unacked);

    Friend friend_;
    double size;
    bool ringed;
    bool unacked;

    // How the face looks at this moment; at rest these follow from the friend's state.
    QColor ringColour;
    /// 0 present, 1 away: opacity 1 → 0.45 and saturation 1 → 0.15 in between.
    double awayAmount;
    /// The prepared photo (`PhotoView::prepare`), if loaded, and its fade.
    QImage photo;
    double photoOpacity = 1;

    /// The side of the square the face occupies.
    double side() const { return ringed ? size + 6 : size; }
    /// Draws the face into the square of `side()` whose top-left corner is `origin`.
    void paint(QPainter &painter, QPointF origin) const;

    static constexpr double awayOpacity = 0.45;
    static constexpr double awaySaturation = 0.15;
};

/// The user's own face: always ringed, white disc, black initial, never dimmed, no dot.
struct MeFace {
    MeFace(PresenceState state, QString initial, std::optional<QUrl> photoURL, double size);

    PresenceState state;
    QString initial;
    std::optional<QUrl> photoURL;
    double size;

    QColor ringColour;
    QImage photo;
    double photoOpacity = 1;

    double side() const { return size + 6; }
    void paint(QPainter &painter, QPointF origin) const;
};

} // namespace zelko
