#include "devserver/websocketchannel.h"

#include "devserver/logging.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QTcpSocket>

#include <sys/socket.h>

#include <algorithm>
#include <utility>

namespace zelko::devserver {

namespace {

/// How much of what a client sends the socket takes in ahead of the server.
constexpr qint64 readWindow = 64 * 1024;
/// How much of what a client sends after its connection failed is still read, and dropped, so
/// that its end is seen: a message of the largest size in flight behind the one refused, say.
constexpr qint64 dropAfterFailure = Limits::maxWebSocketMessage;

enum Opcode { continuation = 0x0, text = 0x1, binary = 0x2, closing = 0x8, ping = 0x9, pong = 0xA };

/// The code a close frame without one stands for.
constexpr quint16 noStatus = 1005;

/// A close code a peer may send (RFC 6455 7.4).
bool isValidCloseCode(quint16 code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014)
        || (code >= 3000 && code <= 4999);
}

/// True when the comma-separated header `value` holds `token` (any case).
bool hasToken(const QByteArray &value, const char *token)
{
    const QList<QByteArray> items = value.split(',');
    return std::any_of(items.begin(), items.end(), [token](const QByteArray &item) {
        return item.trimmed().compare(token, Qt::CaseInsensitive) == 0;
    });
}

} // namespace

std::optional<HttpAnswer> WebSocketChannel::handshakeRefusal(const HttpRequest &request)
{
    if (request.header("sec-websocket-version") != "13") {
        HttpAnswer answer = HttpAnswer::error(
            426, "UPGRADE_REQUIRED", QStringLiteral("only WebSocket version 13 is spoken"));
        answer.headers.append(
            { QByteArrayLiteral("Sec-WebSocket-Version"), QByteArrayLiteral("13") });
        return answer;
    }
    const QByteArray key = request.header("sec-websocket-key");
    if (!hasToken(request.header("connection"), "upgrade")
        || QByteArray::fromBase64(key, QByteArray::AbortOnBase64DecodingErrors).size() != 16)
        return HttpAnswer::error(
            400, "BAD_REQUEST", QStringLiteral("malformed WebSocket handshake"));
    return std::nullopt;
}

WebSocketChannel::WebSocketChannel(QTcpSocket *socket, const HttpRequest &request,
    const Policy &policy, const Clock &clock, Scheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_scheduler(scheduler)
    , m_maxUnsent(policy.maxUnsentBytes)
    , m_closeGrace(policy.closeGrace)
    , m_frames(clock, Limits::webSocketMessages)
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(readWindow);
    connect(m_socket, &QTcpSocket::readyRead, this, &WebSocketChannel::process);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        shutWhenWritten();
        Q_EMIT bytesWritten();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &WebSocketChannel::socketGone);
    const QByteArray accept = QCryptographicHash::hash(
        request.header("sec-websocket-key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
        QCryptographicHash::Sha1)
                                  .toBase64();
    m_socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Accept: "
        + accept + "\r\n\r\n");
    m_socket->flush();
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &WebSocketChannel::process, Qt::QueuedConnection);
}

WebSocketChannel::~WebSocketChannel() = default;

qint64 WebSocketChannel::bytesToWrite() const
{
    return m_gone ? 0 : m_socket->bytesToWrite();
}

void WebSocketChannel::sendText(const QByteArray &utf8)
{
    if (m_state != State::Open)
        return;
    writeFrame(text, utf8);
}

void WebSocketChannel::writeFrame(int opcode, const QByteArray &payload)
{
    if (m_gone)
        return;
    QByteArray frame;
    frame.reserve(payload.size() + 10);
    frame.append(char(0x80 | opcode));
    const auto size = quint64(payload.size());
    if (size < 126) {
        frame.append(char(size));
    } else if (size <= 0xFFFF) {
        frame.append(char(126));
        frame.append(char(size >> 8));
        frame.append(char(size & 0xFF));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((size >> shift) & 0xFF));
    }
    frame.append(payload);
    m_socket->write(frame);
    // Handed to the kernel at once, so what stays behind is what the client has not taken, not
    // a burst of frames written within one turn of the loop.
    m_socket->flush();
    // Superseded results are left out before they get here, but answers (to requests and to
    // pings) cannot be: a client that sends and never reads would make the server hold them
    // without bound. It is closed with a reason instead; it reconnects and starts afresh. The
    // close frame itself goes out behind the rest, and the connection is cut if the client does
    // not complete the close.
    if (m_state == State::Open && m_socket->bytesToWrite() > m_maxUnsent) {
        qCInfo(lcDevServer, "closing a real-time connection that does not read what it is sent");
        close(policyViolated, QStringLiteral("too much unsent data"));
    }
}

void WebSocketChannel::close(quint16 code, const QString &reason)
{
    if (m_state != State::Open)
        return;
    m_state = State::Closing;
    QByteArray payload;
    payload.append(char(code >> 8));
    payload.append(char(code & 0xFF));
    // A control frame holds at most 125 bytes; the reason is cut on a character boundary. It
    // may quote a client's message, so it is encoded once, not once per character cut.
    QByteArray text = reason.left(123).toUtf8();
    if (text.size() > 123) {
        qsizetype end = 123;
        while (end > 0 && (quint8(text.at(end)) & 0xC0) == 0x80)
            --end;
        text.truncate(end);
    }
    payload.append(text);
    writeFrame(closing, payload);
    m_closeSent = true;
    m_cut = m_scheduler.after(m_closeGrace, [this] { abort(); });
}

void WebSocketChannel::abort()
{
    if (m_gone)
        return;
    // Cutting the socket may end this channel's connection on the spot: do it from the loop.
    QMetaObject::invokeMethod(m_socket, &QTcpSocket::abort, Qt::QueuedConnection);
}

void WebSocketChannel::fail(quint16 code, const char *reason)
{
    qCInfo(lcDevServer, "failing a WebSocket connection (%u): %s", unsigned(code), reason);
    if (m_state == State::Open)
        close(code, QLatin1String(reason));
    // What the client sent before is dropped, and so is what it sends from now on up to an
    // allowance: a client that answers the close ends its side within it, and the connection
    // ends cleanly when the socket reads that end. Beyond the allowance nothing more is read:
    // what the client sends fills the socket's window and then waits in the kernel, where TCP
    // holds it back, until the cut.
    m_state = State::Closed;
    m_socket->skip(m_socket->bytesAvailable());
    m_dropAllowance = dropAfterFailure;
    m_shutWhenWritten = true;
    shutWhenWritten();
}

void WebSocketChannel::shutWhenWritten()
{
    // Once the close has gone out after a failure, the client is told that nothing more comes.
    if (m_shutWhenWritten && !m_gone && m_socket->bytesToWrite() == 0) {
        m_shutWhenWritten = false;
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    }
}

void WebSocketChannel::process()
{
    QPointer<WebSocketChannel> self(this);
    while (self && !m_gone) {
        if (m_state == State::Closed) {
            const qint64 drop = std::min(m_socket->bytesAvailable(), m_dropAllowance);
            m_socket->skip(drop);
            m_dropAllowance -= drop;
            return;
        }
        if (m_opcode < 0 && !readFrameHeader())
            return;
        if (m_opcode < 0)
            continue; // the header failed the connection
        const qint64 take = qint64(std::min<std::uint64_t>(
            m_remaining, std::uint64_t(std::max<qint64>(m_socket->bytesAvailable(), 0))));
        if (take > 0) {
            QByteArray chunk = m_socket->read(take);
            for (qsizetype i = 0; i < chunk.size(); ++i)
                chunk[i] = char(chunk[i] ^ m_mask[(m_read + std::uint64_t(i)) % 4]);
            m_read += std::uint64_t(chunk.size());
            m_remaining -= std::uint64_t(chunk.size());
            ((m_opcode & 0x8) ? m_control : m_message).append(chunk);
        }
        if (m_remaining > 0)
            return;
        frameComplete();
    }
}

bool WebSocketChannel::readFrameHeader()
{
    const QByteArray head = m_socket->peek(14);
    if (head.size() < 2)
        return false;
    const auto first = quint8(head[0]);
    const auto second = quint8(head[1]);
    const int opcode = first & 0x0F;
    const bool masked = (second & 0x80) != 0;
    const int lengthBytes = (second & 0x7F) == 126 ? 2 : (second & 0x7F) == 127 ? 8 : 0;
    const int headerSize = 2 + lengthBytes + (masked ? 4 : 0);
    if (first & 0x70) {
        fail(protocolError, "reserved bits set");
        return true;
    }
    if (opcode != continuation && opcode != text && opcode != binary && opcode != closing
        && opcode != ping && opcode != pong) {
        fail(protocolError, "unknown opcode");
        return true;
    }
    // A client must mask every frame it sends (RFC 6455 5.1).
    if (!masked) {
        fail(protocolError, "unmasked client frame");
        return true;
    }
    if (head.size() < headerSize)
        return false;
    std::uint64_t length = second & 0x7F;
    if (lengthBytes > 0) {
        length = 0;
        for (int i = 0; i < lengthBytes; ++i)
            length = (length << 8) | quint8(head[2 + i]);
    }
    const bool final = (first & 0x80) != 0;
    if (opcode & 0x8) {
        if (!final || length > 125) {
            fail(protocolError, "malformed control frame");
            return true;
        }
    } else if ((opcode == continuation) != (m_messageOpcode != 0)) {
        fail(protocolError, "fragments out of sequence");
        return true;
    } else if (length > std::uint64_t(Limits::maxWebSocketMessage)
        || std::uint64_t(m_message.size()) + length > std::uint64_t(Limits::maxWebSocketMessage)) {
        // Refused on the declared length: none of it is read.
        fail(tooBig, "message too big");
        return true;
    }
    // Every frame costs the server a turn, whatever it carries: each fragment of a message (an
    // empty one as much as a full one), each ping and pong. Only the client's close is free, as
    // nothing it sends after it is read.
    if (opcode != closing && !m_frames.take()) {
        fail(policyViolated, "too many messages");
        return true;
    }
    m_socket->skip(headerSize);
    m_opcode = opcode;
    m_final = final;
    std::copy_n(head.constData() + 2 + lengthBytes, 4, m_mask);
    m_remaining = length;
    m_read = 0;
    if (!(opcode & 0x8) && opcode != continuation)
        m_messageOpcode = opcode;
    return true;
}

void WebSocketChannel::frameComplete()
{
    const int opcode = m_opcode;
    m_opcode = -1;
    if (opcode & 0x8) {
        controlFrame(opcode);
        return;
    }
    if (!m_final)
        return;
    const QByteArray message = std::exchange(m_message, {});
    const int kind = std::exchange(m_messageOpcode, 0);
    if (m_state != State::Open)
        return; // closing: data from the client is no longer taken
    if (kind == text) {
        if (!message.isValidUtf8()) {
            fail(invalidData, "text that is not UTF-8");
            return;
        }
        Q_EMIT textMessageReceived(message);
    } else {
        Q_EMIT binaryMessageReceived(message);
    }
}

void WebSocketChannel::controlFrame(int opcode)
{
    const QByteArray payload = std::exchange(m_control, {});
    if (opcode == ping) {
        if (m_state == State::Open)
            writeFrame(pong, payload);
        return;
    }
    if (opcode != closing)
        return; // a pong needs nothing
    quint16 code = noStatus;
    if (payload.size() == 1) {
        fail(protocolError, "malformed close frame");
        return;
    }
    if (payload.size() >= 2) {
        code = quint16((quint8(payload[0]) << 8) | quint8(payload[1]));
        if (!isValidCloseCode(code)) {
            fail(protocolError, "invalid close code");
            return;
        }
        if (!payload.mid(2).isValidUtf8()) {
            fail(invalidData, "close reason that is not UTF-8");
            return;
        }
    }
    // The client ends the connection, or answers the server's close: either way the server
    // closes the TCP connection once its own close frame is out.
    if (!m_closeSent)
        close(code == noStatus ? quint16(normalClosure) : code, QString());
    m_state = State::Closed;
    m_socket->disconnectFromHost();
}

void WebSocketChannel::socketGone()
{
    if (m_gone)
        return;
    m_gone = true;
    m_state = State::Closed;
    m_cut = {};
    Q_EMIT disconnected();
}

} // namespace zelko::devserver
