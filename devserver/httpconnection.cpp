#include "devserver/httpconnection.h"

#include "devserver/logging.h"

#include <QTcpSocket>

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace zelko::devserver {

namespace {

/// How much of what a client sends the socket takes in ahead of the server.
constexpr qint64 readWindow = 64 * 1024;
/// How much of a file body is read at a time: what at most waits in the socket for the kernel.
constexpr std::int64_t filePiece = 64 * 1024;

/// A Content-Length value: digits only, and short enough not to overflow.
std::optional<std::int64_t> contentLength(const QByteArray &value)
{
    if (value.isEmpty() || value.size() > 18
        || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return value.toLongLong();
}

/// How a request's body is delimited (RFC 9112, section 6.3), or why it cannot be read.
struct Framing {
    bool chunked = false;
    /// The declared length; 0 when there is neither a length nor a transfer coding.
    std::int64_t length = 0;
    /// Set when the request is refused: its status, code and message.
    int status = 0;
    const char *code = nullptr;
    const char *message = nullptr;
};

Framing framing(const HttpRequest &request, bool http11)
{
    const auto refused = [](int status, const char *code, const char *message) {
        return Framing { false, 0, status, code, message };
    };
    bool transferEncoding = false;
    QList<QByteArray> codings;
    std::optional<std::int64_t> length;
    bool badLength = false;
    for (const auto &[name, value] : request.headers) {
        if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            transferEncoding = true;
            for (const QByteArray &coding : value.split(',')) {
                if (!coding.trimmed().isEmpty())
                    codings.append(coding.trimmed().toLower());
            }
        } else if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            const auto declared = contentLength(value);
            badLength = badLength || !declared || (length && *length != *declared);
            length = declared;
        }
    }
    if (transferEncoding) {
        // Two ways of finding the body's end that a proxy and this server might read
        // differently: the classic request smuggling, refused whatever the values.
        if (length || badLength)
            return refused(400, "BAD_REQUEST", "Transfer-Encoding with Content-Length");
        if (!http11)
            return refused(400, "BAD_REQUEST", "Transfer-Encoding in an HTTP/1.0 request");
        if (!std::all_of(codings.begin(), codings.end(),
                [](const QByteArray &coding) { return coding == "chunked"; }))
            return refused(501, "NOT_IMPLEMENTED", "only the chunked transfer coding is taken");
        if (codings.size() != 1)
            return refused(400, "BAD_REQUEST", "malformed Transfer-Encoding");
        return Framing { true };
    }
    if (badLength)
        return refused(400, "BAD_REQUEST", "malformed Content-Length");
    return Framing { false, length.value_or(0) };
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, const Handlers &handlers, const Policy &policy,
    const Clock &clock, Scheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_handlers(handlers)
    , m_policy(policy)
    , m_clock(clock)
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
    // The kernel took more of an answer: the client's progress is noted, a file body is
    // refilled, the next request is read once the previous answer has gone out, and a refused
    // one's write side is shut once its answer has.
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
        m_handed += bytes;
        clientTookMore();
        m_lastProgress = m_clock.sinceBoot();
        process();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::end);
}

void HttpConnection::expectRequest()
{
    m_state = State::Headers;
    m_request = {};
    m_remaining = 0;
    m_chunks.reset();
    m_lastProgress = m_clock.sinceBoot();
    awaitAfterAnswer();
}

void HttpConnection::awaitAfterAnswer()
{
    // While an answer goes out, whether its client takes any of it is looked at every so
    // often; once it is out, the limit runs from when the client last took a part of it.
    const Duration quiet = m_clock.sinceBoot() - m_lastProgress;
    const Duration left = m_policy.headerTimeout - quiet;
    const bool going = answerPending() || heldByKernel() > 0;
    m_deadline = m_scheduler.after(
        going ? std::min(left, m_policy.answerCheck) : left, [this] { timedOut(); });
}

void HttpConnection::process()
{
    if (!m_socket || !m_socket->isOpen())
        return;
    if (m_fileLeft > 0) {
        sendFile();
        if (m_state == State::Closed)
            return;
    }
    switch (m_state) {
    case State::Headers:
        // An answer the client has not taken yet comes first: nothing more is read meanwhile,
        // so a client that sends and never reads cannot make answers pile up.
        if (!answerPending())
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
    // Every line must end in CRLF. Accepting a bare LF is allowed but not required; refusing it
    // keeps one way of framing for the headers and a chunked body, and is answered at once
    // rather than when the headers time out.
    if (HttpSyntax::bareLineBreak(end < 0 ? QByteArrayView(head) : head.first(end + 4)) >= 0) {
        refuse(400, "BAD_REQUEST", QStringLiteral("lines must end in CRLF"));
        return;
    }
    if (end < 0) {
        if (head.size() >= Limits::maxRequestHeaderBytes)
            refuse(431, "REQUEST_HEADERS_TOO_LARGE", QStringLiteral("the headers are too large"));
        return;
    }
    const QList<QByteArrayView> lines = HttpSyntax::lines(QByteArrayView(head).first(end));
    const QList<QByteArray> requestLine = lines.front().toByteArray().split(' ');
    if (requestLine.size() != 3 || !HttpSyntax::isToken(requestLine[0]) || requestLine[1].isEmpty()
        || !requestLine[2].startsWith("HTTP/1.")) {
        refuse(400, "BAD_REQUEST", QStringLiteral("malformed request line"));
        return;
    }
    m_request.method = requestLine[0];
    m_request.target = requestLine[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        auto field = HttpSyntax::fieldLine(lines[i]);
        if (!field) {
            refuse(400, "BAD_REQUEST", QStringLiteral("malformed header"));
            return;
        }
        m_request.headers.append(std::move(*field));
    }
    const bool http11 = requestLine[2] == "HTTP/1.1";
    m_keepAlive
        = http11 && m_request.header("connection").compare("close", Qt::CaseInsensitive) != 0;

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

    const Framing body = framing(m_request, http11);
    if (body.status != 0) {
        refuse(body.status, body.code, QString::fromLatin1(body.message));
        return;
    }
    // Refused on what the headers say (an upload address that is unknown or used): no byte of
    // the body is read, and what the client sends anyway is dropped.
    if (auto refusal = m_handlers.refusal(m_request)) {
        refuse(*refusal);
        return;
    }
    const std::int64_t limit = m_handlers.bodyLimit(m_request);
    // Refused on the declared length alone: not a byte of an oversized body is read. A chunked
    // body is measured as its chunks are announced.
    if (body.length > limit) {
        refuse(413, "PAYLOAD_TOO_LARGE", QStringLiteral("the body is too large"));
        return;
    }
    if ((body.chunked || body.length > 0)
        && m_request.header("expect").compare("100-continue", Qt::CaseInsensitive) == 0)
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    m_remaining = body.length;
    if (body.chunked)
        m_chunks.emplace(limit);
    m_state = State::Body;
    m_deadline = m_scheduler.after(m_policy.bodyTimeout, [this] { timedOut(); });
    readBody();
}

void HttpConnection::readBody()
{
    if (m_chunks) {
        m_socket->skip(m_chunks->feed(m_socket->peek(m_socket->bytesAvailable()), m_request.body));
        switch (m_chunks->status()) {
        case ChunkedBody::Status::Reading:
            return;
        case ChunkedBody::Status::Malformed:
            refuse(400, "BAD_REQUEST", QStringLiteral("malformed chunked body"));
            return;
        case ChunkedBody::Status::TooLarge:
            refuse(413, "PAYLOAD_TOO_LARGE", QStringLiteral("the body is too large"));
            return;
        case ChunkedBody::Status::TrailersTooLarge:
            refuse(431, "REQUEST_HEADERS_TOO_LARGE", QStringLiteral("the trailers are too large"));
            return;
        case ChunkedBody::Status::Complete:
            break;
        }
    } else {
        const qint64 take = std::min<qint64>(m_remaining, m_socket->bytesAvailable());
        if (take > 0) {
            m_request.body += m_socket->read(take);
            m_remaining -= take;
        }
        if (m_remaining > 0)
            return;
    }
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
    m_lastProgress = m_clock.sinceBoot();
    if (!answer.file.isEmpty() && answer.fileSize > 0) {
        // The pieces follow as the kernel takes the head (sendFile, on bytesWritten).
        m_file = answer.file;
        m_fileOffset = 0;
        m_fileLeft = answer.fileSize;
    }
}

void HttpConnection::sendFile()
{
    // One piece waits in the socket at a time, however slowly the client reads, so a download
    // holds a piece of memory, not the file, and others are served between its pieces. The
    // file is opened for each piece: a download that waits on its client holds no descriptor.
    if (m_fileLeft > 0 && m_socket->bytesToWrite() == 0) {
        QByteArray piece(qsizetype(std::min(filePiece, m_fileLeft)), Qt::Uninitialized);
        const int fd = ::open(m_file.constData(), O_RDONLY | O_CLOEXEC);
        const ssize_t read
            = fd < 0 ? -1 : ::pread(fd, piece.data(), size_t(piece.size()), m_fileOffset);
        if (fd >= 0)
            ::close(fd);
        if (read <= 0) {
            // The length is promised already: the client must see that the body is incomplete.
            qCWarning(lcDevServer) << "a file being sent could not be read; cutting its connection";
            cut();
            return;
        }
        piece.truncate(qsizetype(read));
        m_socket->write(piece);
        m_fileOffset += read;
        m_fileLeft -= read;
    }
    if (m_fileLeft == 0)
        m_file.clear();
}

bool HttpConnection::answerPending() const
{
    return m_socket->bytesToWrite() > 0 || m_fileLeft > 0;
}

qint64 HttpConnection::heldByKernel() const
{
    // What the kernel holds that the client has not acknowledged.
    int held = 0;
    if (::ioctl(int(m_socket->socketDescriptor()), SIOCOUTQ, &held) != 0)
        return 0;
    return held;
}

bool HttpConnection::clientTookMore()
{
    const qint64 taken = m_handed - heldByKernel();
    if (taken <= m_taken)
        return false;
    m_taken = taken;
    return true;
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
    awaitAfterAnswer();
    discard();
}

void HttpConnection::discard()
{
    m_socket->skip(m_socket->bytesAvailable());
    if (!m_writeShut && !answerPending()) {
        m_writeShut = true;
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    }
}

void HttpConnection::timedOut()
{
    if (m_state == State::Closed)
        return;
    if (m_state != State::Body) {
        // After an answer the limit counts from when the client last took a part of it: a large
        // answer read slowly goes on, one the client has stopped taking is cut. What the kernel
        // passed on to the client since the last look counts as taken now.
        if (clientTookMore())
            m_lastProgress = m_clock.sinceBoot();
        if (m_clock.sinceBoot() - m_lastProgress < m_policy.headerTimeout) {
            awaitAfterAnswer();
            return;
        }
        if (answerPending() || heldByKernel() > 0) {
            qCInfo(lcDevServer) << "cutting a connection whose client stopped taking its answer";
            cut();
            return;
        }
    }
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

void HttpConnection::cut()
{
    // A reset rather than a close: the kernel drops what it still holds for the client, and the
    // client learns that the answer broke off instead of finding a clean end.
    const linger reset { 1, 0 };
    ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    m_state = State::Closed;
    m_file.clear();
    m_fileLeft = 0;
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
    m_file.clear();
    m_fileLeft = 0;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket = nullptr;
    }
    deleteLater();
}

} // namespace zelko::devserver
