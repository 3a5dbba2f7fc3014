#include "app/onboarding/photoimage.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zelko {

namespace {

// Above this a side is no longer a profile photo but a mistake; it also keeps the canvas small.
constexpr int maxSquareSide = 4096;
constexpr int jpegQuality = 85;
// What one decode may allocate, in megabytes: a 50-megapixel image at 4 bytes a pixel fits.
constexpr int allocationLimitMB = 256;

QImage readBounded(QImageReader &reader)
{
    reader.setAutoTransform(true);
    reader.setAllocationLimit(allocationLimitMB);
    const QSize declared = reader.size();
    // A header that declares no size leaves only the allocation limit as a bound; one that
    // declares an empty or enormous size is refused before any pixel is decoded.
    if (declared.isValid()) {
        if (declared.isEmpty())
            return {};
        if (declared.width() > PhotoImage::maxSide || declared.height() > PhotoImage::maxSide
            || qint64(declared.width()) * declared.height() > PhotoImage::maxPixels)
            return {};
        if (std::max(declared.width(), declared.height()) > PhotoImage::decodedLongSide)
            reader.setScaledSize(declared.scaled(
                PhotoImage::decodedLongSide, PhotoImage::decodedLongSide, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return {};
    return image;
}

} // namespace

QImage PhotoImage::fromData(const QByteArray &data)
{
    if (data.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    return readBounded(reader);
}

QImage PhotoImage::fromFile(const QString &path)
{
    if (path.isEmpty())
        return {};
    QImageReader reader(path);
    return readBounded(reader);
}

std::optional<QByteArray> squareJPEG(const QImage &image, double side)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    if (!std::isfinite(side) || side < 1 || side > maxSquareSide)
        return std::nullopt;
    const int pixels = int(std::lround(side));
    QImage canvas(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return std::nullopt;
    canvas.fill(Qt::transparent);

    // Scale to fill: the shorter side fits exactly and the longer one overflows equally at
    // both ends, where it is cut off.
    const double s = pixels;
    const double w = image.width();
    const double h = image.height();
    const double scale = std::max(s / w, s / h);
    const QRectF target((s - w * scale) / 2, (s - h * scale) / 2, w * scale, h * scale);
    {
        QPainter painter(&canvas);
        if (!painter.isActive())
            return std::nullopt;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setOpacity(1.0);
        painter.drawImage(target, image, QRectF(image.rect()));
    }

    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality);
    if (!writer.write(canvas) || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

} // namespace zelko
