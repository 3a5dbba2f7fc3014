#pragma once

#include "devserver/httpanswer.h"
#include "devserver/httprequest.h"
#include "devserver/policy.h"
#include "devserver/ratelimit.h"
#include "platform/clock.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

class QTcpSocket;

namespace zelko::devserver {

/// The server side of one WebSocket (RFC 6455) over a TCP connection whose upgrade request has
/// been read. The server reads the frames itself (rather than through Qt's WebSocket classes)
/// so that it can hold clients to the standard: a client frame that is not masked, uses reserved
/// bits or opcodes, or breaks the sequence of fragments fails the connection (close 1002); a
/// message over the limit closes it with 1009 before its payload is read; text that is not UTF-8
/// closes it with 1007. It holds at most a small window of what the client sends (the rest waits
/// in the kernel) and writes what it is given at once, so that `bytesToWrite` is what the client
/// has not taken.
///
/// The channel holds the connection to the limits that concern every frame, whoever asked for
/// it: every frame from the client but its close, each fragment of a message and each ping and
/// pong, draws on one rate (`Limits::webSocketMessages`; over it: close 1008 "too many
/// messages"), and everything written to the client, answers to its pings included, counts
/// towards `Policy::maxUnsentBytes` (over it: close 1008 "too much unsent data"). Once it has
/// failed a connection it reads little more of it, enough to see a client that answers the
/// close end its side; one that goes on sending is left unread and cut after
/// `Policy::closeGrace`.
class WebSocketChannel : public QObject {
    Q_OBJECT
public:
    /// Close codes of RFC 6455 (7.4.1) that the server sends.
    enum CloseCode : quint16 {
        normalClosure = 1000,
        protocolError = 1002,
        invalidData = 1007,
        policyViolated = 1008,
        tooBig = 1009,
    };

    /// Why `request` cannot be upgraded (not a version 13 handshake), as the answer to send.
    static std::optional<HttpAnswer> handshakeRefusal(const HttpRequest &request);

    /// Answers the handshake in `request` (which `handshakeRefusal` accepted) on `socket`, which
    /// the channel takes over: it becomes a child of the channel. `clock` and `scheduler` must
    /// outlive the channel; a close the client does not complete within `policy.closeGrace` is
    /// cut.
    WebSocketChannel(QTcpSocket *socket, const HttpRequest &request, const Policy &policy,
        const Clock &clock, Scheduler &scheduler, QObject *parent = nullptr);
    ~WebSocketChannel() override;

    /// No close has started (by either side, for any reason, the channel's own limits included).
    bool isOpen() const { return m_state == State::Open; }

    /// Sends one text message (UTF-8) at once; ignored once a close has started. It may start
    /// the close itself, when the client has not taken what it was sent.
    void sendText(const QByteArray &utf8);
    /// Bytes written but not yet taken by the kernel.
    qint64 bytesToWrite() const;
    /// Starts the closing handshake with `code` and `reason` (at most 123 bytes of it are sent);
    /// the connection ends when the client answers it, or is cut `closeGrace` later.
    void close(quint16 code, const QString &reason);
    /// Ends the connection at once.
    void abort();

Q_SIGNALS:
    void textMessageReceived(const QByteArray &utf8);
    void binaryMessageReceived(const QByteArray &data);
    /// Some of what was written has been taken by the kernel.
    void bytesWritten();
    /// The connection has ended (emitted once).
    void disconnected();

private:
    enum class State { Open, Closing, Closed };

    void process();
    bool readFrameHeader();
    void frameComplete();
    void controlFrame(int opcode);
    void fail(quint16 code, const char *reason);
    /// Writes a frame at once; closes the connection when the client leaves too much unsent.
    void writeFrame(int opcode, const QByteArray &payload);
    void shutWhenWritten();
    void socketGone();

    QTcpSocket *m_socket;
    Scheduler &m_scheduler;
    const std::int64_t m_maxUnsent;
    const Duration m_closeGrace;
    /// Frames the client may still send (its close aside).
    RateLimit m_frames;
    State m_state = State::Open;
    /// The frame being read: its opcode, whether it ends its message, its masking key, and how
    /// much of its payload is still to come.
    int m_opcode = -1;
    bool m_final = false;
    char m_mask[4] = {};
    std::uint64_t m_remaining = 0;
    std::uint64_t m_read = 0;
    /// The payload of the control frame being read.
    QByteArray m_control;
    /// The data message being assembled from its fragments, and its opcode (0: none).
    QByteArray m_message;
    int m_messageOpcode = 0;
    bool m_closeSent = false;
    /// After a failure: how much more of what the client sends is read, and dropped.
    qint64 m_dropAllowance = 0;
    /// The write side is shut once what is queued has gone out (after a failure).
    bool m_shutWhenWritten = false;
    bool m_gone = false;
    TimerHandle m_cut;
};

} // namespace zelko::devserver
