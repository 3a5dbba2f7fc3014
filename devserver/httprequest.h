#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace zelko::devserver {

/// One HTTP request as the server's front reads it: the request line and the headers, then
/// the body once it has arrived whole.
struct HttpRequest {
    QByteArray method;
    /// The request target as sent ("/api/auth/sign-in/username?x=1").
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    /// The value of the first header called `name` (any case), empty when absent.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

/// The pieces of HTTP/1.1 syntax (RFC 9110, RFC 9112) that the headers and a chunked body's
/// trailers share.
namespace HttpSyntax {

/// True for a token (a method, a field name, a transfer coding): one or more of the
/// characters RFC 9110 section 5.6.2 allows.
bool isToken(QByteArrayView text);

/// Where the first line break of `text` lies that is not CRLF (a bare LF, or a CR followed by
/// anything but LF), or -1. A CR that ends `text` may still be followed by its LF.
qsizetype bareLineBreak(QByteArrayView text);

/// The name and the value (without surrounding blanks) of a field line "name: value"; none
/// when the name is no token.
std::optional<QPair<QByteArray, QByteArray>> fieldLine(QByteArrayView line);

/// The lines of a block whose line breaks are all CRLF, without the breaks.
QList<QByteArrayView> lines(QByteArrayView block);

} // namespace HttpSyntax
} // namespace zelko::devserver
