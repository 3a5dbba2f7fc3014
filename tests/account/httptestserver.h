#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QTcpSocket;

namespace zelko::test {

/// A small HTTP/1.1 server on 127.0.0.1 for tests. It records every request as received and
/// answers through a handler; it writes header names exactly as given, can hold an answer back
/// (for time-outs and overlapping calls) or answer with bytes that are not HTTP. Every HTTP
/// answer also sets the cookie `kCookie`, which a client must never send back.
class HttpTestServer : public QObject {
public:
    static constexpr const char *kCookie = "zsid=must-never-come-back";

    struct Request {
        QByteArray method;
        QByteArray target;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        /// The first header of that name, in any letter case.
        std::optional<QByteArray> header(const QByteArray &name) const;
    };

    struct Reply {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        /// When set, these bytes are sent instead of an HTTP answer.
        std::optional<QByteArray> raw;
        /// Leaves the connection open after the answer instead of closing it.
        bool keepOpen = false;
    };

    /// Answers a request, or gives none to hold it until `answerHeld`.
    using Handler = std::function<std::optional<Reply>(const Request &)>;

    HttpTestServer();
    ~HttpTestServer() override;

    /// `path` on this server, e.g. url("/base").
    QUrl url(const QString &path = {}) const;
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    /// Answers every request with `reply`.
    void setReply(Reply reply);

    const std::vector<Request> &requests() const { return m_requests; }
    std::size_t heldCount() const { return m_held.size(); }
    /// Answers the oldest held request.
    void answerHeld(const Reply &reply);

    /// A port on which nothing listens.
    static quint16 unusedPort();

private:
    void onConnection();
    void onReadyRead(QTcpSocket *socket);
    void send(QTcpSocket *socket, const Reply &reply);

    QTcpServer m_server;
    Handler m_handler;
    std::vector<Request> m_requests;
    std::map<QTcpSocket *, QByteArray> m_buffers;
    std::vector<QTcpSocket *> m_held;
};

/// An HTTP reply with a JSON body.
HttpTestServer::Reply jsonReply(
    int status, const char *json, QList<QPair<QByteArray, QByteArray>> headers = {});

} // namespace zelko::test
