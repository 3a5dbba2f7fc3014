#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace zelko::devserver {

/// The image types a photo may have, decided from its bytes alone: JPEG (what the application
/// makes of a chosen picture) and PNG. Whatever a client says a file is, only these two are
/// stored and served as images, so no upload can be served as a page or a script.
namespace PhotoFormat {

/// "image/jpeg" or "image/png" when `bytes` are one whole image of that type: the structure
/// is walked from the first byte to the last (a JPEG's segments, frame and scans up to its end
/// marker; a PNG's header, checksummed chunks and data up to its end chunk). None for anything
/// else, a truncated or trailing-garbage file included.
std::optional<QByteArray> mediaType(QByteArrayView bytes);

} // namespace PhotoFormat
} // namespace zelko::devserver
