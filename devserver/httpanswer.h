#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <cstdint>

namespace zelko::devserver {

/// One HTTP answer as the services build it; the server writes it to the socket.
struct HttpAnswer {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    /// A body sent from this file instead of `body` (the path as the file system spells it;
    /// empty for none): read a piece at a time as the client takes it, never whole.
    QByteArray file;
    /// The length of `file`, as declared in Content-Length.
    std::int64_t fileSize = 0;

    /// A JSON error body `{"code", "message"}` with `status`.
    static HttpAnswer error(int status, const char *code, const QString &message);
    /// A JSON body with status 200.
    static HttpAnswer json(const QByteArray &body, int status = 200);

    /// The answer as written to the socket (only the head when the body is a file); `close`
    /// adds `Connection: close`.
    QByteArray toBytes(bool close) const;
};

} // namespace zelko::devserver
