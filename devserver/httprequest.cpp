/*
 * Parsers for the HTTP/1.1 framing that the headers and a chunked body's trailers share; each one
 * reads views of the caller's bytes and keeps no state.
 */
#include "devserver/httprequest.h"

#include <algorithm>

namespace zelko::devserver::HttpSyntax {

bool isToken(QByteArrayView text)
{
    static constexpr QByteArrayView extra = "!#$%&'*+-.^_`|~";
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || extra.contains(c);
    });
}

qsizetype bareLineBreak(QByteArrayView text)
{
    // Example: in "a\r\nb\n" the CRLF at 1 passes and the LF at 4 follows 'b', so 4 is returned; a
    // CR that ends the text is left alone.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return i;
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] != '\n')
            return i;
    }
    return -1;
}

std::optional<QPair<QByteArray, QByteArray>> fieldLine(QByteArrayView line)
{
    const qsizetype colon = line.indexOf(':');
    // A colon at 0 (an empty name) and no colon at all (-1) both fail here.
    if (colon <= 0 || !isToken(line.first(colon)))
        return std::nullopt;
    return QPair<QByteArray, QByteArray> { line.first(colon).toByteArray(),
        line.sliced(colon + 1).trimmed().toByteArray() };
}

QList<QByteArrayView> lines(QByteArrayView block)
{
    QList<QByteArrayView> result;
    qsizetype from = 0;
    while (true) {
        const qsizetype next = block.indexOf("\r\n", from);
        if (next < 0) {
            result.append(block.sliced(from));
            return result;
        }
        result.append(block.sliced(from, next - from));
        from = next + 2;
    }
}

} // namespace zelko::devserver::HttpSyntax
