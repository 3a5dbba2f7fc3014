#include "devserver/photoformat.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace zelko::devserver::PhotoFormat {

namespace {

std::uint8_t byteAt(QByteArrayView bytes, qsizetype i)
{
    return std::uint8_t(bytes[i]);
}

std::uint32_t bigEndian32(QByteArrayView bytes, qsizetype i)
{
    return std::uint32_t(byteAt(bytes, i)) << 24 | std::uint32_t(byteAt(bytes, i + 1)) << 16
        | std::uint32_t(byteAt(bytes, i + 2)) << 8 | std::uint32_t(byteAt(bytes, i + 3));
}

int bigEndian16(QByteArrayView bytes, qsizetype i)
{
    return byteAt(bytes, i) << 8 | byteAt(bytes, i + 1);
}

// --- JPEG: markers and segments (ITU T.81, annex B) ----------------------------------------

/// Start of frame: every coding process (baseline, extended, progressive, lossless,
/// arithmetic), not DHT (C4), JPG (C8) or DAC (CC), which share the range.
bool isFrameMarker(std::uint8_t marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

/// Skips the entropy-coded data of a scan that starts at `pos`: stuffed zero bytes, restart
/// markers and fill bytes belong to it. Returns where the next marker starts, or -1 when the
/// file ends first.
qsizetype skipScanData(QByteArrayView bytes, qsizetype pos)
{
    while (pos < bytes.size()) {
        const void *found = std::memchr(bytes.data() + pos, 0xFF, std::size_t(bytes.size() - pos));
        if (!found)
            return -1;
        pos = static_cast<const char *>(found) - bytes.data();
        if (pos + 1 >= bytes.size())
            return -1;
        const std::uint8_t next = byteAt(bytes, pos + 1);
        if (next == 0xFF)
            pos += 1;
        else if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
            pos += 2;
        else
            return pos;
    }
    return -1;
}

bool isJpeg(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    if (size < 4 || byteAt(bytes, 0) != 0xFF || byteAt(bytes, 1) != 0xD8)
        return false;
    bool frame = false;
    bool scanned = false;
    qsizetype pos = 2;
    while (pos < size) {
        if (byteAt(bytes, pos) != 0xFF)
            return false;
        while (pos < size && byteAt(bytes, pos) == 0xFF)
            ++pos;
        if (pos >= size)
            return false;
        const std::uint8_t marker = byteAt(bytes, pos++);
        if (marker == 0xD9) // end of image: the file must end with it
            return scanned && pos == size;
        if (marker == 0x01) // TEM stands alone
            continue;
        if (marker == 0x00 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
            return false;
        if (pos + 2 > size)
            return false;
        const int length = bigEndian16(bytes, pos);
        if (length < 2 || pos + length > size)
            return false;
        const QByteArrayView segment = bytes.sliced(pos + 2, length - 2);
        pos += length;
        if (isFrameMarker(marker)) {
            // Precision, height, width, component count, then three bytes per component.
            if (frame || segment.size() < 6)
                return false;
            const int height = bigEndian16(segment, 1);
            const int width = bigEndian16(segment, 3);
            const int components = byteAt(segment, 5);
            if (height == 0 || width == 0 || components == 0
                || segment.size() != 6 + 3 * components)
                return false;
            frame = true;
        } else if (marker == 0xDA) {
            // Start of scan: component count, two bytes per component, three of parameters.
            if (!frame || segment.isEmpty())
                return false;
            const int components = byteAt(segment, 0);
            if (components < 1 || components > 4 || segment.size() != 4 + 2 * components)
                return false;
            pos = skipScanData(bytes, pos);
            if (pos < 0)
                return false;
            scanned = true;
        }
        // Any other segment (tables, application data, comments) is skipped whole.
    }
    return false;
}

// --- PNG: signature, chunks and their checksums (ISO/IEC 15948) ----------------------------

constexpr std::array<std::uint32_t, 256> crcTable()
{
    std::array<std::uint32_t, 256> table {};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

std::uint32_t crc32(QByteArrayView bytes)
{
    static constexpr auto table = crcTable();
    std::uint32_t c = 0xFFFFFFFFU;
    for (const char b : bytes)
        c = table[(c ^ std::uint8_t(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFU;
}

/// The colour type of a valid IHDR, or -1: nonzero dimensions, a bit depth that the colour
/// type allows, and the only compression and filter methods there are.
int headerColourType(QByteArrayView header)
{
    if (header.size() != 13)
        return -1;
    const std::uint32_t width = bigEndian32(header, 0);
    const std::uint32_t height = bigEndian32(header, 4);
    const int depth = byteAt(header, 8);
    const int colour = byteAt(header, 9);
    if (width == 0 || height == 0 || width > 0x7FFFFFFFU || height > 0x7FFFFFFFU
        || byteAt(header, 10) != 0 || byteAt(header, 11) != 0 || byteAt(header, 12) > 1)
        return -1;
    const bool lowDepth = depth == 1 || depth == 2 || depth == 4;
    const bool depthFits = [&] {
        switch (colour) {
        case 0: // grey
            return lowDepth || depth == 8 || depth == 16;
        case 3: // palette
            return lowDepth || depth == 8;
        case 2: // RGB
        case 4: // grey and alpha
        case 6: // RGBA
            return depth == 8 || depth == 16;
        default:
            return false;
        }
    }();
    return depthFits ? colour : -1;
}

bool isPng(QByteArrayView bytes)
{
    static constexpr char signature[] = "\x89PNG\r\n\x1a\n";
    if (!bytes.startsWith(QByteArrayView(signature, 8)))
        return false;
    int colour = -1;
    bool palette = false;
    bool data = false;
    qsizetype pos = 8;
    while (pos + 12 <= bytes.size()) {
        const std::uint32_t length = bigEndian32(bytes, pos);
        if (length > std::uint32_t(bytes.size() - pos - 12))
            return false;
        const QByteArrayView type = bytes.sliced(pos + 4, 4);
        const QByteArrayView content = bytes.sliced(pos + 8, length);
        if (crc32(bytes.sliced(pos + 4, 4 + length)) != bigEndian32(bytes, pos + 8 + length))
            return false;
        pos += 12 + qsizetype(length);
        for (const char c : type) {
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
                return false;
        }
        if (colour < 0) {
            if (type != "IHDR")
                return false;
            colour = headerColourType(content);
            if (colour < 0)
                return false;
        } else if (type == "IEND") {
            return data && length == 0 && pos == bytes.size();
        } else if (type == "PLTE") {
            if (data)
                return false;
            palette = true;
        } else if (type == "IDAT") {
            if (colour == 3 && !palette)
                return false;
            data = true;
        } else if (type[0] >= 'A' && type[0] <= 'Z') {
            // A critical chunk no decoder may skip (a second IHDR among them).
            return false;
        }
    }
    return false;
}

} // namespace

std::optional<QByteArray> mediaType(QByteArrayView bytes)
{
    if (isJpeg(bytes))
        return QByteArrayLiteral("image/jpeg");
    if (isPng(bytes))
        return QByteArrayLiteral("image/png");
    return std::nullopt;
}

} // namespace zelko::devserver::PhotoFormat
