// The photo step's work on the main thread: reading a phone photo the user chose (12
// megapixels, JPEG) and preparing the 256-pixel square that is sent. Both run while the window
// waits, so together they should stay well under a tenth of a second.
#include "app/onboarding/photoimage.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>
#include <benchmark/benchmark.h>

namespace {

using namespace zelko;

QByteArray phonePhoto()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, 4000, 3000);
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    p.fillRect(image.rect(), gradient);
    for (int i = 0; i < 200; ++i)
        p.fillRect(QRect((i * 397) % 3800, (i * 211) % 2800, 200, 200),
            QColor::fromHsv(i % 360, 200, 220));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "jpeg", 90);
    return bytes;
}

void readPhonePhoto(benchmark::State &state)
{
    const QByteArray jpeg = phonePhoto();
    for (auto _ : state)
        benchmark::DoNotOptimize(PhotoImage::fromData(jpeg));
}
BENCHMARK(readPhonePhoto)->Unit(benchmark::kMillisecond);

void prepareSquare(benchmark::State &state)
{
    const QImage photo = PhotoImage::fromData(phonePhoto());
    for (auto _ : state)
        benchmark::DoNotOptimize(squareJPEG(photo, 256));
}
BENCHMARK(prepareSquare)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
