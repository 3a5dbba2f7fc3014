#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace zelko::devserver {

/// One HTTP answer as the services build it; the server writes it to the socket.
struct HttpAnswer {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    /// A JSON error body `{"code", "message"}` with `status`.
    static HttpAnswer error(int status, const char *code, const QString &message);
    /// A JSON body with status 200.
    static HttpAnswer json(const QByteArray &body, int status = 200);

    /// The answer as written to the socket; `close` adds `Connection: close`.
    QByteArray toBytes(bool close) const;
};

} // namespace zelko::devserver
