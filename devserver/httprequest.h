#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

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

} // namespace zelko::devserver
