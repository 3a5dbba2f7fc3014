#include "devserver/chunkedbody.h"

#include "devserver/httprequest.h"
#include "devserver/policy.h"

#include <algorithm>
#include <charconv>

namespace zelko::devserver {

namespace {

/// The most hex digits a chunk size may have: enough for any 64-bit size, leading zeros
/// included, and no more.
constexpr qsizetype maxSizeDigits = 16;

bool isHexDigit(char c)
{
    const char lower = char(c | 0x20);
    return (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'f');
}

} // namespace

qsizetype ChunkedBody::feed(QByteArrayView input, QByteArray &body)
{
    qsizetype used = 0;
    while (m_status == Status::Reading && used < input.size()) {
        const QByteArrayView rest = input.sliced(used);
        qsizetype taken = 0;
        switch (m_part) {
        case Part::Size:
            taken = readSize(rest);
            break;
        case Part::Data:
            taken = qsizetype(std::min<std::int64_t>(m_chunkLeft, rest.size()));
            body.append(rest.first(taken));
            m_chunkLeft -= taken;
            if (m_chunkLeft == 0)
                m_part = Part::DataEnd;
            break;
        case Part::DataEnd:
            taken = readDataEnd(rest);
            break;
        case Part::Trailers:
            taken = readTrailers(rest);
            break;
        }
        if (taken == 0)
            break;
        used += taken;
    }
    return used;
}

qsizetype ChunkedBody::readSize(QByteArrayView input)
{
    // chunk-size [ chunk-ext ] CRLF, where an extension is ";name[=value]" after optional
    // blanks. A line is checked as far as it has arrived, so a broken one is refused as soon as
    // it shows rather than when (if ever) it ends; a final CR may be the start of its CRLF.
    const qsizetype end = input.indexOf("\r\n");
    QByteArrayView line = end >= 0 ? input.first(end) : input;
    if (end < 0 && line.endsWith('\r'))
        line.chop(1);
    const qsizetype digits = std::find_if_not(line.begin(), line.end(), isHexDigit) - line.begin();
    const QByteArrayView extension = line.sliced(digits);
    const qsizetype blanks = std::find_if(extension.begin(), extension.end(), [](char c) {
        return c != ' ' && c != '\t';
    }) - extension.begin();
    const bool sizeBroken
        = (digits == 0 && (end >= 0 || !line.isEmpty())) || digits > maxSizeDigits;
    const bool extensionBroken
        = blanks < extension.size() ? extension[blanks] != ';' : blanks > 0 && end >= 0;
    // Control characters, a bare CR or LF among them, break the line.
    const bool textBroken = std::any_of(line.begin(), line.end(),
        [](char c) { return (std::uint8_t(c) < 0x20 && c != '\t') || c == 0x7F; });
    if (sizeBroken || extensionBroken || textBroken
        || m_extensionBytes + extension.size() > Limits::maxChunkExtensionBytes) {
        m_status = Status::Malformed;
        return 0;
    }
    if (end < 0)
        return 0;
    m_extensionBytes += extension.size();

    std::uint64_t size = 0; // sixteen digits at most: no overflow
    std::from_chars(line.data(), line.data() + digits, size, 16);
    if (size > std::uint64_t(m_limit - m_total)) {
        m_status = Status::TooLarge;
        return 0;
    }
    m_total += std::int64_t(size);
    m_chunkLeft = std::int64_t(size);
    m_part = size == 0 ? Part::Trailers : Part::Data;
    return end + 2;
}

qsizetype ChunkedBody::readDataEnd(QByteArrayView input)
{
    if (input.startsWith("\r\n")) {
        m_part = Part::Size;
        return 2;
    }
    if (input != "\r")
        m_status = Status::Malformed;
    return 0;
}

qsizetype ChunkedBody::readTrailers(QByteArrayView input)
{
    // Trailer fields, each ending in CRLF, then an empty line; dropped once read.
    if (input.startsWith("\r\n")) {
        m_status = Status::Complete;
        return 2;
    }
    const qsizetype end = input.indexOf("\r\n\r\n");
    const QByteArrayView section = end < 0 ? input : input.first(end + 4);
    if (HttpSyntax::bareLineBreak(section) >= 0) {
        m_status = Status::Malformed;
        return 0;
    }
    if (end < 0) {
        if (input.size() >= Limits::maxRequestHeaderBytes)
            m_status = Status::TrailersTooLarge;
        return 0;
    }
    if (end + 4 > Limits::maxRequestHeaderBytes) {
        m_status = Status::TrailersTooLarge;
        return 0;
    }
    for (const QByteArrayView field : HttpSyntax::lines(input.first(end))) {
        if (!HttpSyntax::fieldLine(field)) {
            m_status = Status::Malformed;
            return 0;
        }
    }
    m_status = Status::Complete;
    return end + 4;
}

} // namespace zelko::devserver
