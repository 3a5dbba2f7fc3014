#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace zelko {

/// Photos that come from outside (a chosen file, dropped data) are read with bounds, so that a
/// damaged, empty or enormous image gives "no photo" instead of a crash, a hang or gigabytes of
/// memory.
namespace PhotoImage {

/// The largest image accepted, by the size its header declares: pixels in all, and per side.
inline constexpr qint64 maxPixels = 50'000'000;
inline constexpr int maxSide = 20'000;
/// Larger images are decoded scaled down so that their longer side is this long: the photo is
/// only ever shown in a small circle and sent as a 256-pixel square.
inline constexpr int decodedLongSide = 2048;

/// The image in `data`, or a null image when it is no image or outside the bounds.
QImage fromData(const QByteArray &data);
/// The image in the file at `path`, or a null image (see `fromData`).
QImage fromFile(const QString &path);

} // namespace PhotoImage

/// The profile photo as sent: `image` scaled to fill a square of `side` by `side` pixels (the
/// scale that makes the shorter side fit), centred, the overflow of the longer side cut equally
/// from both ends, encoded as JPEG at quality 85. None when the image is null or empty, the side
/// is not a positive finite number, or encoding fails.
std::optional<QByteArray> squareJPEG(const QImage &image, double side);

} // namespace zelko
