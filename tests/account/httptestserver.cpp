/*
 * Runs a loopback HTTP/1.1 test server. Each accepted socket collects bytes in its own buffer
 * until the header block and the body announced by Content-Length have arrived. The parsed request
 * is then recorded and passed to the handler. A returned reply is written at once by send. With no
 * reply, the socket waits in m_held until answerHeld takes it, oldest first. Destroying a socket
 * removes it from both the buffer map and the held queue.
 */
#include "httptestserver.h"

#include <QTcpSocket>

namespace zelko::test {

std::optional<QByteArray> HttpTestServer::Request::header(const QByteArray &name) const
{
    // Scans in arrival order, so when a name repeats, the first occurrence wins.
    for (const auto &[n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return std::nullopt;
}

HttpTestServer::HttpTestServer()
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpTestServer::onConnection);
    // Listening with no port lets the system pick a free one, which url() reads back later;
    // failing to listen aborts the test run.
    if (!m_server.listen(QHostAddress::LocalHost))
        qFatal("test server cannot listen");
    // Starts with a default Reply (200, empty body), so requests get an answer before a test sets
    // one.
    setReply(Reply {});
}

HttpTestServer::~HttpTestServer() = default;

QUrl HttpTestServer::url(const QString &path) const
{
    QUrl u;
    u.setScheme(QStringLiteral("http"));
    u.setHost(QStringLiteral("127.0.0.1"));
    u.setPort(m_server.serverPort());
    u.setPath(path);
    return u;
}

void HttpTestServer::setReply(Reply reply)
{
    // The reply is captured by value, so later changes to the caller's object do not alter the
    // answers.
    m_handler = [reply](const Request &) { return std::optional<Reply>(reply); };
}

void HttpTestServer::answerHeld(const Reply &reply)
{
    // Does nothing when no request is held, including when the held client has already
    // disconnected and been removed.
    if (m_held.empty())
        return;
    QTcpSocket *socket = m_held.front();
    m_held.erase(m_held.begin());
    send(socket, reply);
}

quint16 HttpTestServer::unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort(); // closed again when `probe` goes
}

void HttpTestServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // As children of the server, any sockets still open are destroyed along with it.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Disconnected sockets delete themselves later; this cleanup keeps m_buffers and m_held
        // from keeping pointers to them.
        connect(socket, &QObject::destroyed, this, [this, socket] {
            m_buffers.erase(socket);
            std::erase(m_held, socket);
        });
    }
}

void HttpTestServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // Nothing is parsed until the blank line ending the headers arrives; partial reads stay in the
    // buffer.
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({ name, value });
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
    }
    // The 4 skips the CRLFCRLF; with headerEnd 100 and Content-Length 20, at least 124 bytes must
    // be buffered before the request is handled.
    if (buffer.size() < headerEnd + 4 + contentLength)
        return;
    request.body = buffer.mid(headerEnd + 4, contentLength);
    buffer.clear();

    // The request is recorded before the handler runs, so requests() also lists held requests.
    m_requests.push_back(request);
    if (auto reply = m_handler(request))
        send(socket, *reply);
    else
        m_held.push_back(socket);
}

void HttpTestServer::send(QTcpSocket *socket, const Reply &reply)
{
    if (reply.raw) {
        socket->write(*reply.raw);
    } else {
        // The reason phrase is the fixed word Status; only the numeric code varies.
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
        for (const auto &[name, value] : reply.headers)
            out += name + ": " + value + "\r\n";
        // Every non-raw answer sets the cookie, so tests can check that a client never sends it
        // back.
        out += QByteArray("Set-Cookie: ") + kCookie + "; Path=/\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += reply.body;
        socket->write(out);
    }
    if (!reply.keepOpen)
        socket->disconnectFromHost();
}

HttpTestServer::Reply jsonReply(
    int status, const char *json, QList<QPair<QByteArray, QByteArray>> headers)
{
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return HttpTestServer::Reply { status, std::move(headers), QByteArray(json), std::nullopt };
}

} // namespace zelko::test
