#include "BumpUI/faceview.h"
#include "BumpUI/tokens.h"
#include "tests/ui/uitestsupport.h"

#include <QPainter>

#include <cmath>
#include <gtest/gtest.h>

namespace zelko {
namespace {

using test::makeFriend;
using test::pixelAt;

TEST(StableHash, OverUnicodeScalars)
{
    struct Row {
        QString id;
        std::uint32_t hash;
        int pair;
    };
    const Row table[] = {
        {QString(), 0, 0},
        {QStringLiteral("a"), 97, 1},
        {QStringLiteral("ab"), 3105, 3},
        {QStringLiteral("u1"), 3676, 4},
        {QStringLiteral("\u00E9"), 233, 5},
        {QStringLiteral("e\u0301"), 3900, 0},
        // One scalar outside the basic plane, not its two UTF-16 halves.
        {QStringLiteral("\U0001F600"), 0x1F600, 0x1F600 % 6},
    };
    for (const Row &row : table) {
        EXPECT_EQ(stableHash(row.id), row.hash);
        EXPECT_EQ(int(stableHash(row.id) % 6), row.pair);
    }
    // Every step keeps the low 31 bits, so long ids never go negative or past 2^31 - 1.
    const QString longId(500, QLatin1Char('z'));
    std::uint64_t h = 0;
    for (int i = 0; i < longId.size(); ++i)
        h = (h * 31 + 'z') % (1ull << 31);
    EXPECT_EQ(stableHash(longId), h);
    EXPECT_LT(stableHash(longId), 1u << 31);
}

TEST(FaceGradient, PaletteByHash)
{
    const QRadialGradient gradient = faceGradient(makeFriend(QStringLiteral("u1")), 18);
    EXPECT_EQ(gradient.center(), QPointF(18 * 0.35, 18 * 0.3));
    EXPECT_EQ(gradient.radius(), 18 * 0.75);
    EXPECT_EQ(gradient.stops().first().second, QColor::fromRgbF(0.561f, 0.765f, 1.0f));
    EXPECT_EQ(gradient.stops().last().second, QColor::fromRgbF(0.184f, 0.435f, 0.769f));
}

/// A face drawn at (10, 10) on a transparent 60 × 60 canvas at four pixels per point.
QImage render(const FaceView &face)
{
    QImage image = test::blankImage({60, 60}, 4);
    QPainter painter(&image);
    face.paint(painter, {10, 10});
    return image;
}

TEST(FaceView, RingColourPerState)
{
    for (PresenceState state : allPresenceStates) {
        const FaceView face(makeFriend(QStringLiteral("u1"), QStringLiteral("Ana"), state), 18, true, false);
        EXPECT_EQ(face.side(), 24);
        // The middle of the ring's line at the top of the 24-point square.
        EXPECT_TRUE(test::near(pixelAt(render(face), 22, 10.75), Tokens::Color::ring(state)))
            << rawValue(state).toStdString();
        // The gap between ring and disc stays clear.
        EXPECT_EQ(pixelAt(render(face), 22, 12.25).alpha(), 0);
    }
}

TEST(FaceView, UnackedDotSitsAtTheBottomLeftCorner)
{
    struct Row {
        bool ringed;
        double side;
        QPointF centre;
    };
    for (const Row &row : {Row{false, 18, {3, 15}}, Row{true, 24, {3, 21}}}) {
        const FaceView face(makeFriend(QStringLiteral("a")), 18, row.ringed, true);
        EXPECT_EQ(face.side(), row.side);
        const QImage image = render(face);
        const QPointF c = row.centre + QPointF(10, 10);
        EXPECT_TRUE(test::near(pixelAt(image, c.x(), c.y()), Qt::white)) << row.ringed;
        // The black border, 1.5 wide inside the 10-point circle, overhangs the frame by 2.
        EXPECT_TRUE(test::near(pixelAt(image, c.x() - 4.25, c.y()), Qt::black)) << row.ringed;
        EXPECT_TRUE(test::near(pixelAt(image, c.x(), c.y() + 4.25), Qt::black)) << row.ringed;
        EXPECT_EQ(pixelAt(image, c.x() - 5.5, c.y()).alpha(), 0);
    }
    const FaceView without(makeFriend(QStringLiteral("a")), 18, true, false);
    EXPECT_FALSE(test::near(pixelAt(render(without), 13, 31), Qt::white));
}

TEST(FaceView, AwayDimsAndDesaturatesTheDisc)
{
    // A point of the disc clear of the initials.
    const double x = 10 + 3 + 3, y = 10 + 3 + 9;
    const QColor present = pixelAt(render(FaceView(makeFriend(QStringLiteral("a"), QStringLiteral("A")), 18, true, false)), x, y);
    const QColor away = pixelAt(render(FaceView(makeFriend(QStringLiteral("a"), QStringLiteral("A"), PresenceState::away), 18, true, false)), x, y);
    EXPECT_EQ(present.alpha(), 255);
    EXPECT_NEAR(away.alpha(), 0.45 * 255, 3);
    EXPECT_LT(away.hsvSaturationF(), present.hsvSaturationF() * 0.3);
}

TEST(MeFace, NeverDimsAndDrawsABlackInitialOnWhite)
{
    QImage image = test::blankImage({60, 60}, 4);
    QPainter painter(&image);
    const MeFace me(PresenceState::away, QStringLiteral("M"), std::nullopt, 18);
    me.paint(painter, {10, 10});
    painter.end();
    EXPECT_EQ(pixelAt(image, 16, 22).alpha(), 255);
    EXPECT_GT(pixelAt(image, 16, 22).lightness(), 180);
    EXPECT_TRUE(test::near(pixelAt(image, 22, 10.75), Tokens::Color::away()));
    // Some pixel of the initial is black.
    bool black = false;
    for (double px = 18; px < 26; px += 0.25)
        black = black || pixelAt(image, px, 22).lightness() < 40;
    EXPECT_TRUE(black);
}

TEST(FaceView, InitialsStayInsideTheirCircle)
{
    // A combining mark first, wide and tall clusters, an emoji family from a fallback font.
    const char16_t *names[] = {
        u"\u0301ana lima",
        u"\u00DF\u00DFa \u00DF\u00DFo",
        u"Wm Ww",
        u"a\u0301\u0301\u0301\u0301\u0301\u0301 q\u0323\u0323\u0323\u0323\u0323",
        u"\U0001F468\u200D\U0001F469\u200D\U0001F467 home",
    };
    for (const char16_t *name : names) {
        const FaceView face(
            makeFriend(QStringLiteral("u1"), QString::fromUtf16(name)), 18, false, false);
        const QImage image = render(face);
        // The disc's centre is at (19, 19) and its radius 9: nothing is drawn beyond it.
        int outside = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QPointF p = QPointF(x + 0.5, y + 0.5) / image.devicePixelRatio();
                if (std::hypot(p.x() - 19, p.y() - 19) > 9.3 && image.pixelColor(x, y).alpha() > 0)
                    ++outside;
            }
        }
        EXPECT_EQ(outside, 0) << QString::fromUtf16(name).toStdString();
        // The initials are drawn: some pixel of the disc is near white.
        bool white = false;
        for (double x = 13; x < 25 && !white; x += 0.25)
            white = pixelAt(image, x, 19).lightness() > 200;
        EXPECT_TRUE(white) << QString::fromUtf16(name).toStdString();
    }
}

} // namespace
} // namespace zelko
