// The photo: preparing the square JPEG, reading chosen and dropped images with bounds, and the
// photo step's actions.
#include "onboardingtestsupport.h"

#include "BumpCore/autherror.h"
#include "app/onboarding/photoimage.h"

#include <QApplication>
#include <QBuffer>
#include <QFileDialog>
#include <QImageReader>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelko::test {
namespace {

using Step = OnboardingModel::Step;

// Pure primaries lie 255 apart on two channels, so `near` with its tolerance of 40 never mistakes
// one for another even after JPEG smearing.
const QColor red(255, 0, 0);
const QColor green(0, 255, 0);
const QColor blue(0, 0, 255);

/// An image of `size` in three bands across its longer side: red up to `first`, green up to
/// `second`, blue after.
QImage banded(QSize size, int first, int second)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    // A square source counts as wide, so its bands run left to right.
    const bool wide = size.width() >= size.height();
    const int length = wide ? size.width() : size.height();
    const auto band = [&](int from, int to, QColor c) {
        // The bands cover the whole length, so every pixel is painted when 0 ≤ first ≤ second ≤
        // length; for example, {400, 300} with 60 and 340 gives red columns 0–59, green 60–339 and
        // blue 340–399.
        p.fillRect(wide ? QRect(from, 0, to - from, size.height())
                        : QRect(0, from, size.width(), to - from),
            c);
    };
    band(0, first, red);
    band(first, second, green);
    band(second, length, blue);
    return image;
}

QImage decodeJPEG(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The format is read from the bytes themselves, so this fails if the output decodes but is not
    // JPEG. EXPECT is used rather than ASSERT because ASSERT only works in functions returning
    // void.
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    return reader.read();
}

// PNG is the default because it is lossless: decoding the bytes gives back an image equal to the
// source, which the exact comparisons below need.
QByteArray encoded(const QImage &image, const char *format = "png")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

quint32 crc32(const QByteArray &data)
{
    // This is the reflected CRC-32 with polynomial 0xEDB88320 that PNG uses for its chunk
    // checksums. The register starts as all ones and is inverted at the end.
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

/// A real PNG whose header then claims `width` by `height` (with a valid checksum).
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray png = encoded(filled({ 4, 4 }, red));
    // Signature (8), length (4), "IHDR" (4), width (4), height (4), …, CRC after 13 data bytes.
    const auto put = [&png](int at, quint32 v) {
        // Writes big-endian, as PNG stores its numbers: the most significant byte goes first.
        for (int i = 0; i < 4; ++i)
            png[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    put(16, width);
    put(20, height);
    // The checksum covers the chunk type and its 13 data bytes (offsets 12 to 28), so it lands at
    // 29. Keeping it valid means a refusal comes from the claimed size, not from a bad checksum.
    put(29, crc32(png.mid(12, 17)));
    return png;
}

TEST(SquareJPEG, WideSourceLosesEqualStripsLeftAndRight)
{
    // 400 by 300: scale 256/300, drawn 341.3 wide from x = -42.7. Red ends at source x 60
    // (8.5 in the square), blue starts at 340 (247.5).
    const auto jpeg = squareJPEG(banded({ 400, 300 }, 60, 340), 256);
    ASSERT_TRUE(jpeg);
    const QImage out = decodeJPEG(*jpeg);
    ASSERT_EQ(out.size(), QSize(256, 256));
    // Top, middle and bottom rows all show the same columns, so the cut is only left and right.
    for (const int y : { 2, 128, 253 }) {
        SCOPED_TRACE(y);
        // Each sample sits about 5 pixels from a band edge (8.5 and 247.5), clear of the blur JPEG
        // adds at a boundary.
        EXPECT_TRUE(near(out.pixelColor(3, y), red));
        EXPECT_TRUE(near(out.pixelColor(14, y), green));
        EXPECT_TRUE(near(out.pixelColor(128, y), green));
        EXPECT_TRUE(near(out.pixelColor(242, y), green));
        EXPECT_TRUE(near(out.pixelColor(252, y), blue));
    }
}

TEST(SquareJPEG, TallSourceKeepsItsMiddle)
{
    // 300 by 600: the middle 300 by 300 survives (150 cut at top and bottom before scaling).
    // Red ends at source y 170 (17.1 in the square), blue starts at 430 (238.9).
    const auto jpeg = squareJPEG(banded({ 300, 600 }, 170, 430), 256);
    ASSERT_TRUE(jpeg);
    const QImage out = decodeJPEG(*jpeg);
    ASSERT_EQ(out.size(), QSize(256, 256));
    // Here the columns are sampled across the width, and the rows lie about 7 pixels either side
    // of the edges at 17.1 and 238.9.
    for (const int x : { 2, 128, 253 }) {
        SCOPED_TRACE(x);
        EXPECT_TRUE(near(out.pixelColor(x, 10), red));
        EXPECT_TRUE(near(out.pixelColor(x, 24), green));
        EXPECT_TRUE(near(out.pixelColor(x, 232), green));
        EXPECT_TRUE(near(out.pixelColor(x, 246), blue));
    }
}

TEST(SquareJPEG, SquareSourceIsScaledWithoutCutting)
{
    // A 500 by 500 source with a red frame 20 wide: the frame shows on all four edges, 10.24
    // pixels wide.
    QImage source = filled({ 500, 500 }, red);
    QPainter(&source).fillRect(20, 20, 460, 460, green);
    const auto jpeg = squareJPEG(source, 256);
    ASSERT_TRUE(jpeg);
    const QImage out = decodeJPEG(*jpeg);
    ASSERT_EQ(out.size(), QSize(256, 256));
    // At 256/500 scale the frame covers 0 to 10.24 and 245.76 to 256. Points 4 and 251 are inside
    // it, and 16 and 239 are clear of it.
    for (const QPoint p : { QPoint(4, 128), QPoint(251, 128), QPoint(128, 4), QPoint(128, 251) })
        EXPECT_TRUE(near(out.pixelColor(p), red)) << p.x() << "," << p.y();
    EXPECT_TRUE(near(out.pixelColor(16, 128), green));
    EXPECT_TRUE(near(out.pixelColor(239, 128), green));

    // A small source is scaled up to fill the square.
    const auto small = squareJPEG(filled({ 3, 2 }, blue), 256);
    ASSERT_TRUE(small);
    const QImage up = decodeJPEG(*small);
    EXPECT_EQ(up.size(), QSize(256, 256));
    EXPECT_TRUE(near(up.pixelColor(0, 0), blue));
    EXPECT_TRUE(near(up.pixelColor(255, 255), blue));
}

TEST(SquareJPEG, NothingWhenAStageCannotWork)
{
    // A null image and a zero-width image both give no bytes.
    EXPECT_FALSE(squareJPEG(QImage(), 256));
    EXPECT_FALSE(squareJPEG(QImage(0, 10, QImage::Format_RGB32), 256));
    const QImage ok = filled({ 10, 10 }, red);
    // Each side given is zero, negative, not a number, infinite or huge, and the 10 by 10 source
    // on its own is fine, so only the side can cause the refusal.
    for (const double side :
        { 0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e9 })
        EXPECT_FALSE(squareJPEG(ok, side)) << side;
}

TEST(PhotoImage, BadInputGivesNoPhoto)
{
    EXPECT_TRUE(PhotoImage::fromData(QByteArray()).isNull());
    EXPECT_TRUE(PhotoImage::fromData("not an image at all").isNull());
    const QByteArray png = encoded(filled({ 40, 40 }, red));
    // Half of a 40 by 40 PNG: the header reads fine but the pixel data ends early.
    EXPECT_TRUE(PhotoImage::fromData(png.left(png.size() / 2)).isNull()) << "cut short";
    EXPECT_TRUE(PhotoImage::fromData(pngClaiming(0, 0)).isNull()) << "zero-sized";
    // Enormous by area and by side: refused from the header alone.
    EXPECT_TRUE(PhotoImage::fromData(pngClaiming(60000, 60000)).isNull());
    // 30000 by 10 is only 300,000 pixels, so this case is refused for its side alone, not for its
    // area.
    EXPECT_TRUE(PhotoImage::fromData(pngClaiming(30000, 10)).isNull());
    // Both a missing path and an empty path give a null image rather than an error.
    EXPECT_TRUE(PhotoImage::fromFile(QStringLiteral("/nonexistent/photo.png")).isNull());
    EXPECT_TRUE(PhotoImage::fromFile(QString()).isNull());
}

TEST(PhotoImage, LargePhotosAreDecodedSmaller)
{
    const QImage read = PhotoImage::fromData(encoded(banded({ 4000, 2000 }, 100, 3900), "jpeg"));
    ASSERT_FALSE(read.isNull());
    // The 2:1 shape is kept while the longer side comes down from 4000 to 2048.
    EXPECT_EQ(read.size(), QSize(2048, 1024));
    // A 640 by 480 source is below the limit and keeps its size.
    EXPECT_EQ(PhotoImage::fromData(encoded(filled({ 640, 480 }, green))).size(), QSize(640, 480));
}

struct PhotoFixture : ModelFixture {
    // Every photo test starts on the photo step.
    PhotoFixture() { model->setStep(Step::photo); }

    /// Waits (with a limit) until the model's photo is `expected`.
    bool photoBecomes(const QImage &expected)
    {
        // A drop's decode finishes later, so the photo is polled with the event loop running, for
        // at most 5 seconds. The result is false on timeout.
        return QTest::qWaitFor([&] { return model->photo() == expected; }, 5000);
    }

    // Written files live here, and the directory is removed along with the fixture.
    QTemporaryDir dir;
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }
};

TEST(OnboardingPhoto, DropUsesTheFirstItemOnly)
{
    PhotoFixture f;
    auto &m = *f.model;
    const QImage a = filled({ 20, 20 }, red);
    const QImage b = filled({ 20, 20 }, blue);
    // An empty drop is refused outright.
    EXPECT_FALSE(m.dropPhoto({}));
    // Both items are valid, but only the first is read, so the photo becomes red and not blue.
    EXPECT_TRUE(m.dropPhoto({ { encoded(a), {} }, { encoded(b), {} } }));
    EXPECT_TRUE(f.photoBecomes(a));

    // A file address works as well as data.
    const QImage c = filled({ 30, 10 }, green);
    const QString path = f.write(QStringLiteral("c.png"), encoded(c));
    // An item with no data falls back to its local file URL.
    EXPECT_TRUE(m.dropPhoto({ { {}, QUrl::fromLocalFile(path) } }));
    EXPECT_TRUE(f.photoBecomes(c));
}

TEST(OnboardingPhoto, ADropWithoutAnImageIsAcceptedButChangesNothing)
{
    PhotoFixture f;
    auto &m = *f.model;
    const QImage a = filled({ 20, 20 }, red);
    m.setPhoto(a);
    // The spy starts after the synchronous `setPhoto`, so it counts only changes caused by drops.
    QSignalSpy changes(&m, &OnboardingModel::photoChanged);

    // Each is accepted; decodes run in the order of the drops, so once the last one has
    // landed, the earlier ones are known to have changed nothing.
    EXPECT_TRUE(
        m.dropPhoto({ { QByteArray("garbage"), {} }, { encoded(filled({ 5, 5 }, blue)), {} } }));
    // Remote URLs, missing files, oversized headers and empty items are each accepted as drops yet
    // yield no photo.
    EXPECT_TRUE(m.dropPhoto({ { {}, QUrl(QStringLiteral("https://example.com/a.png")) } }));
    EXPECT_TRUE(m.dropPhoto({ { {}, QUrl::fromLocalFile(QStringLiteral("/nonexistent/a.png")) } }));
    EXPECT_TRUE(m.dropPhoto({ { pngClaiming(60000, 60000), {} } }));
    EXPECT_TRUE(m.dropPhoto({ {} }));
    const QImage last = filled({ 20, 20 }, green);
    EXPECT_TRUE(m.dropPhoto({ { encoded(last), {} } }));
    EXPECT_TRUE(f.photoBecomes(last));
    // Exactly one change, from the last drop: none of the five before it touched the photo.
    EXPECT_EQ(changes.count(), 1);
}

TEST(OnboardingPhoto, ReleasingTheModelWithADropUnderWayIsHarmless)
{
    PhotoFixture f;
    // The source is large enough that its decode may still be running when the model goes. The
    // event loop then delivers whatever the decode posts, and the test passes if nothing crashes.
    f.model->dropPhoto({ { encoded(filled({ 1500, 1500 }, red), "jpeg"), {} } });
    f.model.reset();
    QCoreApplication::processEvents();
}

TEST(OnboardingPhoto, DroppedItemsFromMimeData)
{
    QMimeData files;
    files.setUrls({ QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")),
        QUrl::fromLocalFile(QStringLiteral("/tmp/b.png")) });
    // One item is made per URL, in order.
    const auto fileItems = OnboardingModel::droppedItems(files);
    ASSERT_EQ(fileItems.size(), 2u);
    EXPECT_EQ(fileItems[0].url, QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")));

    QMimeData data;
    data.setData(QStringLiteral("image/png"), "PNGBYTES");
    const auto dataItems = OnboardingModel::droppedItems(data);
    ASSERT_EQ(dataItems.size(), 1u);
    // Raw data under an image MIME type is passed through unchanged, without being decoded here.
    EXPECT_EQ(dataItems[0].imageData, QByteArray("PNGBYTES"));

    QMimeData image;
    image.setImageData(filled({ 4, 4 }, red));
    const auto imageItems = OnboardingModel::droppedItems(image);
    ASSERT_EQ(imageItems.size(), 1u);
    // An image set as image data comes back as bytes that decode to an equal image.
    EXPECT_EQ(PhotoImage::fromData(imageItems[0].imageData), filled({ 4, 4 }, red));

    QMimeData text;
    text.setText(QStringLiteral("hello"));
    // Text alone yields no items.
    EXPECT_TRUE(OnboardingModel::droppedItems(text).empty());
}

TEST(OnboardingPhoto, ChoosingAFile)
{
    PhotoFixture f;
    auto &m = *f.model;
    const QImage a = filled({ 20, 10 }, red);
    // The file is named .jpg but holds PNG bytes, so the decoder goes by content, not by
    // extension.
    const QString good = f.write(QStringLiteral("a.jpg"), encoded(a));
    const QString damaged = f.write(QStringLiteral("b.png"), encoded(a).left(30));

    f.desktop.nextChoice = std::nullopt; // cancelled
    // `choosePhoto` reads the file before it returns, so the photo can be checked at once, with no
    // waiting.
    m.choosePhoto();
    EXPECT_TRUE(m.photo().isNull());
    f.desktop.nextChoice = damaged;
    m.choosePhoto();
    EXPECT_TRUE(m.photo().isNull());
    // A file that cannot be read leaves no error message.
    EXPECT_EQ(m.error(), std::nullopt);
    f.desktop.nextChoice = good;
    m.choosePhoto();
    EXPECT_EQ(m.photo(), a);
    f.desktop.nextChoice = damaged;
    m.choosePhoto();
    EXPECT_EQ(m.photo(), a) << "a damaged file leaves the photo as it was";
    // All four calls opened the chooser, the cancelled one included.
    EXPECT_EQ(f.desktop.chooserOpened, 4);
}

TEST(OnboardingPhoto, TheDesktopChooserOffersOneImageFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("me.png"));
    ASSERT_TRUE(filled({ 8, 8 }, red).save(path));

    // Answer the modal dialog from inside its own loop: once as the user choosing the file,
    // once as the user cancelling.
    for (const bool choose : { true, false }) {
        QStringList filters;
        // Starting from a mode other than ExistingFile proves the mode was really read from the
        // dialog.
        QFileDialog::FileMode mode = QFileDialog::Directory;
        QTimer poll;
        poll.setInterval(10);
        // `chooseImageFile` blocks in the dialog's modal loop, so this timer, firing inside that
        // loop, plays the user.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            poll.stop();
            filters = dialog->nameFilters();
            mode = dialog->fileMode();
            if (choose) {
                dialog->selectFile(path);
                // QFileDialog declares its `accept` override protected, so it is called through
                // the public QDialog one; virtual dispatch still runs the file dialog's own
                // `accept`.
                static_cast<QDialog *>(dialog)->accept();
            } else {
                dialog->reject();
            }
        });
        poll.start();
        const std::optional<QString> chosen = OnboardingDesktop::system().chooseImageFile();
        EXPECT_EQ(mode, QFileDialog::ExistingFile);
        ASSERT_EQ(filters.size(), 1);
        // The single filter must offer all five image patterns and no text files.
        for (const char *pattern : { "*.png", "*.jpg", "*.jpeg", "*.gif", "*.bmp" })
            EXPECT_TRUE(filters[0].contains(QLatin1String(pattern))) << pattern;
        EXPECT_FALSE(filters[0].contains(QLatin1String("*.txt")));
        if (choose)
            EXPECT_EQ(chosen, path);
        else
            EXPECT_EQ(chosen, std::nullopt);
    }
}

TEST(OnboardingPhoto, LooksGoodUploadsOnceThenFinishes)
{
    for (const bool friends : { false, true }) {
        SCOPED_TRACE(friends);
        PhotoFixture f;
        auto &m = *f.model;
        f.fake.friends = friends;
        // A banded source lets the uploaded bytes be checked for the square crop, where red shows
        // at x 3.
        m.setPhoto(banded({ 400, 300 }, 60, 340));
        m.confirmPhoto();
        EXPECT_TRUE(m.busy());
        // While the upload is pending, a second confirm sends nothing more.
        m.confirmPhoto(); // while busy: finishes at once, without a second upload
        ASSERT_EQ(f.fake.uploadPhoto.calls.size(), 1u);
        const QImage sent = decodeJPEG(std::get<0>(f.fake.uploadPhoto.calls[0]));
        EXPECT_EQ(sent.size(), QSize(256, 256));
        EXPECT_TRUE(near(sent.pixelColor(3, 128), red));
        f.fake.uploadPhoto.resolve();
        EXPECT_FALSE(m.busy());
        EXPECT_EQ(f.fake.uploadPhoto.calls.size(), 1u);
        // When `hasFriends` answers true, finishing calls the `done` service (twice here, since
        // the busy confirm also finishes) and the step stays on photo. Otherwise it moves to the
        // gate and `done` is never called.
        EXPECT_EQ(f.fake.doneCount, friends ? 2 : 0);
        EXPECT_EQ(m.step(), friends ? Step::photo : Step::gate);
    }
}

TEST(OnboardingPhoto, WithoutAPhotoNothingIsUploaded)
{
    PhotoFixture f;
    auto &m = *f.model;
    // With no photo, confirming finishes straight away, just as skipping does.
    m.confirmPhoto();
    EXPECT_EQ(m.step(), Step::gate);
    m.setStep(Step::photo);
    m.finish(); // "skip for now"
    EXPECT_EQ(m.step(), Step::gate);
    EXPECT_TRUE(f.fake.uploadPhoto.calls.empty());
}

TEST(OnboardingPhoto, AFailedUploadStaysOnTheStep)
{
    PhotoFixture f;
    auto &m = *f.model;
    const QImage photo = filled({ 50, 50 }, green);
    m.setPhoto(photo);
    m.confirmPhoto();
    // The failed upload keeps the step, keeps the photo, shows the error's user copy and clears
    // the busy flag.
    f.fake.uploadPhoto.fail(AuthError::network());
    EXPECT_EQ(m.step(), Step::photo);
    EXPECT_EQ(m.photo(), photo);
    EXPECT_EQ(m.error(), AuthError::network().userCopy());
    EXPECT_FALSE(m.busy());

    m.confirmPhoto();
    // A retry clears the old error as soon as it starts, before any answer arrives.
    EXPECT_EQ(m.error(), std::nullopt);
    f.fake.uploadPhoto.resolve();
    EXPECT_EQ(m.step(), Step::gate);
    EXPECT_EQ(f.fake.uploadPhoto.calls.size(), 2u);
}

} // namespace
} // namespace zelko::test
