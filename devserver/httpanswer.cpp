/*
 * Turns an HttpAnswer into HTTP/1.1 bytes: error wraps a code and a message in compact JSON
 * through json, and toBytes writes the status line, the headers and, unless a file is set, the
 * body.
 */
#include "devserver/httpanswer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace zelko::devserver {

namespace {

// Any status not listed gets the phrase "Status".
const char *reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Content";
    case 426:
        return "Upgrade Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

} // namespace

HttpAnswer HttpAnswer::error(int status, const char *code, const QString &message)
{
    const QJsonObject body { { QStringLiteral("code"), QLatin1String(code) },
        { QStringLiteral("message"), message } };
    // Compact JSON keeps the body on one line, as {"code":"NOT_FOUND","message":"no such
    // endpoint"}.
    return json(QJsonDocument(body).toJson(QJsonDocument::Compact), status);
}

HttpAnswer HttpAnswer::json(const QByteArray &body, int status)
{
    HttpAnswer answer;
    answer.status = status;
    answer.body = body;
    return answer;
}

QByteArray HttpAnswer::toBytes(bool close) const
{
    // With a file set, Content-Length is the declared fileSize rather than the body's size, so the
    // head promises bytes that toBytes itself leaves out.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
        + "\r\nContent-Type: " + contentType + "\r\nContent-Length: "
        + QByteArray::number(file.isEmpty() ? body.size() : fileSize) + "\r\n";
    for (const auto &[name, value] : headers)
        out += name + ": " + value + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    // A file body is not added here; the connection sends it after the head.
    if (file.isEmpty())
        out += body;
    return out;
}

} // namespace zelko::devserver
