/*
 * Paints a square gradient and encodes it in memory with Qt's writer for the given format. A
 * failed encoding aborts the process through qFatal, so callers always get real encoded bytes.
 */
#include "tests/devserver/testimages.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

namespace zelko::test {

QByteArray encodedImage(const char *format, int side, bool progressive)
{
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, qRgb(x * 255 / side, y * 255 / side, 128));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        qFatal("cannot encode a test image as %s: %s", format, qPrintable(writer.errorString()));
    return bytes;
}

} // namespace zelko::test
