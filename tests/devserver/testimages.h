#pragma once

#include <QByteArray>

namespace zelko::test {

/// A `side` × `side` picture encoded by Qt's own writer for `format` ("jpeg", "png"), as the
/// application encodes the photos it uploads; `progressive` for a JPEG in successive scans.
QByteArray encodedImage(const char *format, int side = 16, bool progressive = false);

} // namespace zelko::test
