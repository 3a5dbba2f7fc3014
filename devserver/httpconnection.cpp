#include "devserver/httpconnection.h"

#include "devserver/logging.h"

#include <QTcpSocket>

#include <sys/socket.h>

#include <algorithm>
#include <optional>

namespace zelko::devserver {

namespace {

/// How much of what a client sends the socket takes in ahead of the server.
constexpr qint64 readWindow = 64 * 1024;

bool isToken(const QByteArray &text)
{
    static const QByteArray extra = "!#$%&'*+-.^_`|~";
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || extra.contains(c);
    });
}

/// A Content-Length value: digits only, and short enough not to overflow.
std::optional<std::int64_t> contentLength(const QByteArray &value)
{
    if (value.isEmpty() || value.size() > 18
        || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return value.toLongLong();
}

/// The body length that the Content-Length headers declare (0 without one); none when one is
/// malformed or two disagree.
std::optional<std::int64_t> declaredLength(const HttpRequest &request)
{
    std::int64_t length = 0;
    for (const auto &[name, value] : request.headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) != 0)
            continue;
        const auto declared = contentLength(value);
        if (!declared || (length != 0 && *declared != length))
            return std::nullopt;
        length = *declared;
    }
    return length;
}

/// The lines of a header block, split at CRLF; none when a bare CR or LF is inside one.
std::optional<QList<QByteArray>> headerLines(const QByteArray &block)
{
    QList<QByteArray> lines;
    qsizetype from = 0;
    while (true) {
        const qsizetype next = block.indexOf("\r\n", from);
        QByteArray line = block.mid(from, next < 0 ? -1 : next - from);
        if (line.contains('\r') || line.contains('\n'))
            return std::nullopt;
        lines.append(std::move(line));
        if (next < 0)
            return lines;
        from = next + 2;
    }
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, const Handlers &handlers, const Policy &policy,
    const Clock &clock, Scheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_handlers(handlers)
    , m_policy(policy)
    , m_scheduler(scheduler)
    , m_requests(clock, Limits::httpRequests)
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(readWindow);
    watch();
    expectRequest();
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        end();
    else if (m_socket->bytesAvailable() > 0)
        process();
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::watch()
{
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::process);
    // The next request is read once the previous answer has gone out, and a refused one's
    // write side is shut once its answer has.
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::process);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::end);
}

void HttpConnection::expectRequest()
{
    m_state = State::Headers;
    m_request = {};
    m_remaining = 0;
    m_deadline = m_scheduler.after(m_policy.headerTimeout, [this] { timedOut(); });
}

void HttpConnection::process()
{
    if (!m_socket || !m_socket->isOpen())
        return;
    switch (m_state) {
    case State::Headers:
        // An answer the client has not taken yet comes first: nothing more is read meanwhile,
        // so a client that sends and never reads cannot make answers pile up.
        if (m_socket->bytesToWrite() == 0)
            readHeaders();
        break;
    case State::Body:
        readBody();
        break;
    case State::Closing:
        discard();
        break;
    case State::Answering:
    case State::Closed:
        break;
    }
}

void HttpConnection::readHeaders()
{
    const QByteArray head = m_socket->peek(Limits::maxRequestHeaderBytes);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() >= Limits::maxRequestHeaderBytes)
            refuse(431, "REQUEST_HEADERS_TOO_LARGE", QStringLiteral("the headers are too large"));
        return;
    }
    const auto lines = headerLines(head.left(end));
    const QList<QByteArray> requestLine = lines ? lines->front().split(' ') : QList<QByteArray>();
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || requestLine[1].isEmpty()
        || !requestLine[2].startsWith("HTTP/1.")) {
        refuse(400, "BAD_REQUEST", QStringLiteral("malformed request line"));
        return;
    }
    m_request.method = requestLine[0];
    m_request.target = requestLine[1];
    for (qsizetype i = 1; i < lines->size(); ++i) {
        const QByteArray &line = lines->at(i);
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon);
        if (colon <= 0 || !isToken(name)) {
            refuse(400, "BAD_REQUEST", QStringLiteral("malformed header"));
            return;
        }
        m_request.headers.append({ name, line.mid(colon + 1).trimmed() });
    }
    m_keepAlive = requestLine[2] == "HTTP/1.1"
        && m_request.header("connection").compare("close", Qt::CaseInsensitive) != 0;

    m_socket->skip(end + 4);
    if (!m_requests.take()) {
        refuse(429, "TOO_MANY_REQUESTS", QStringLiteral("too many requests on this connection"));
        return;
    }

    if (m_request.header("upgrade").compare("websocket", Qt::CaseInsensitive) == 0
        && m_request.method == "GET") {
        m_deadline = {};
        QTcpSocket *socket = m_socket;
        socket->disconnect(this);
        if (auto refusal = m_handlers.upgrade(socket, m_request)) {
            watch();
            refuse(*refusal);
            return;
        }
        // The WebSocket side has the socket now.
        m_state = State::Closed;
        m_socket = nullptr;
        deleteLater();
        return;
    }

    if (!m_request.header("transfer-encoding").isEmpty()) {
        refuse(411, "LENGTH_REQUIRED", QStringLiteral("a body needs a Content-Length"));
        return;
    }
    const std::optional<std::int64_t> length = declaredLength(m_request);
    if (!length) {
        refuse(400, "BAD_REQUEST", QStringLiteral("malformed Content-Length"));
        return;
    }
    // Refused on the declared length alone: not a byte of an oversized body is read.
    if (*length > m_handlers.bodyLimit(m_request)) {
        refuse(413, "PAYLOAD_TOO_LARGE", QStringLiteral("the body is too large"));
        return;
    }
    if (*length > 0 && m_request.header("expect").compare("100-continue", Qt::CaseInsensitive) == 0)
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    m_remaining = *length;
    m_state = State::Body;
    m_deadline = m_scheduler.after(m_policy.bodyTimeout, [this] { timedOut(); });
    readBody();
}

void HttpConnection::readBody()
{
    const qint64 take = std::min<qint64>(m_remaining, m_socket->bytesAvailable());
    if (take > 0) {
        m_request.body += m_socket->read(take);
        m_remaining -= take;
    }
    if (m_remaining > 0)
        return;
    m_state = State::Answering;
    m_deadline = {};
    // The handler may answer at once, which makes this connection read the next request.
    m_handlers.request(*this, m_request);
}

void HttpConnection::answer(const HttpAnswer &answer)
{
    if (m_state != State::Answering)
        return;
    write(answer, !m_keepAlive);
    if (m_keepAlive)
        expectRequest();
    else
        closeAfterAnswer();
}

void HttpConnection::write(const HttpAnswer &answer, bool close)
{
    m_socket->write(answer.toBytes(close));
}

void HttpConnection::refuse(int status, const char *code, const QString &message)
{
    qCInfo(lcDevServer) << "refused an HTTP request:" << status << code;
    write(HttpAnswer::error(status, code, message), true);
    closeAfterAnswer();
}

void HttpConnection::refuse(const HttpAnswer &answer)
{
    qCInfo(lcDevServer) << "refused an HTTP request:" << answer.status;
    write(answer, true);
    closeAfterAnswer();
}

void HttpConnection::closeAfterAnswer()
{
    // What the client still sends is read and dropped, so it sees the answer instead of a
    // reset; the write side is shut once the answer is out, and the connection is cut when the
    // client has not closed it after a while.
    m_state = State::Closing;
    m_deadline = m_scheduler.after(m_policy.headerTimeout, [this] { timedOut(); });
    discard();
}

void HttpConnection::discard()
{
    m_socket->skip(m_socket->bytesAvailable());
    if (!m_writeShut && m_socket->bytesToWrite() == 0) {
        m_writeShut = true;
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    }
}

void HttpConnection::timedOut()
{
    if (m_state == State::Closed)
        return;
    if (m_state == State::Headers && m_socket->bytesAvailable() > 0)
        qCInfo(lcDevServer) << "closing a connection whose request headers did not complete";
    m_state = State::Closed;
    // Nothing left to send, a polite close; an answer the client never took, cut. Either may
    // end this connection on the spot.
    if (m_socket->bytesToWrite() == 0 && !m_writeShut)
        m_socket->disconnectFromHost();
    else
        m_socket->abort();
    if (m_socket && m_socket->state() == QAbstractSocket::UnconnectedState)
        end();
}

void HttpConnection::end()
{
    if (m_state == State::Closed && !m_socket)
        return;
    m_state = State::Closed;
    m_deadline = {};
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket = nullptr;
    }
    deleteLater();
}

} // namespace zelko::devserver
