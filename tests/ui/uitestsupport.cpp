/*
 * Shared helpers for the UI tests: one stepped animation driver for the process, friend fixtures,
 * and image helpers that work in points, so tests read pixels at the coordinates they lay out.
 */
#include "tests/ui/uitestsupport.h"

#include <cstdlib>

namespace zelko::test {

SteppedAnimationDriver &animationDriver()
{
    // Allocated on the first call and never deleted, so it stays valid until the process ends.
    static auto *driver = new SteppedAnimationDriver;
    return *driver;
}

Friend makeFriend(const QString &id, const QString &displayName, PresenceState state, bool unacked)
{
    return Friend(id, id, displayName, state, unacked, std::nullopt);
}

std::vector<Friend> friends(int count)
{
    std::vector<Friend> list;
    for (int i = 0; i < count; ++i)
        list.push_back(makeFriend(QStringLiteral("f%1").arg(i)));
    return list;
}

QImage blankImage(QSize size, double devicePixelRatio)
{
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    return image;
}

QColor pixelAt(const QImage &image, double x, double y)
{
    const double dpr = image.devicePixelRatio();
    // Scales points to device pixels and truncates: at ratio 2, (10.3, 4.7) reads pixel (20, 9).
    return image.pixelColor(int(x * dpr), int(y * dpr));
}

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

} // namespace zelko::test
