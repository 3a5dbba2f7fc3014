#pragma once

#include "devserver/chunkedbody.h"
#include "devserver/httpanswer.h"
#include "devserver/httprequest.h"
#include "devserver/policy.h"
#include "devserver/ratelimit.h"
#include "platform/clock.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

class QTcpSocket;

namespace zelko::devserver {

/// One client connection of the HTTP side. It reads HTTP/1.1 itself so that every bound holds
/// before anything is taken in: the headers must arrive within a time and a size limit, a body
/// whose declared length is over its limit is refused before a byte of it is read (a chunked
/// one as soon as the chunks announced pass it), and the socket holds at most a small window of
/// what the client sends (the rest waits in the kernel, and TCP slows the client down).
/// Requests are answered one at a time, in order: the next one is read once the previous
/// answer has been written out. A body from a file goes out a piece at a time as the client
/// takes it, and a client is cut only once it has stopped taking an answer, not when the answer
/// is merely large.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    /// What the server does with what a connection reads.
    struct Handlers {
        /// An answer that refuses a request from its request line and headers alone, before any
        /// of its body is read (an upload to an unknown address); none to go on.
        std::function<std::optional<HttpAnswer>(const HttpRequest &)> refusal;
        /// The largest body accepted for a request with these headers.
        std::function<std::int64_t(const HttpRequest &)> bodyLimit;
        /// A whole request: the handler answers it through `answer`, now or later.
        std::function<void(HttpConnection &, const HttpRequest &)> request;
        /// A WebSocket upgrade, its request read: the handler takes the socket over, or answers
        /// why not (and the connection keeps the socket and closes after that answer).
        std::function<std::optional<HttpAnswer>(QTcpSocket *, const HttpRequest &)> upgrade;
    };

    /// Takes `socket` over (it becomes a child of this object). `handlers`, `policy`, `clock`
    /// and `scheduler` must outlive the connection. The object deletes itself once the client
    /// is gone.
    HttpConnection(QTcpSocket *socket, const Handlers &handlers, const Policy &policy,
        const Clock &clock, Scheduler &scheduler, QObject *parent = nullptr);
    ~HttpConnection() override;

    /// Answers the request in hand; ignored when none waits for an answer (the client is
    /// gone, or it was answered already).
    void answer(const HttpAnswer &answer);

private:
    enum class State { Headers, Body, Answering, Closing, Closed };

    void watch();
    void process();
    void readHeaders();
    void readBody();
    void expectRequest();
    void awaitAfterAnswer();
    void write(const HttpAnswer &answer, bool close);
    void sendFile();
    bool answerPending() const;
    qint64 heldByKernel() const;
    bool clientTookMore();
    void refuse(int status, const char *code, const QString &message);
    void refuse(const HttpAnswer &answer);
    void closeAfterAnswer();
    void discard();
    void timedOut();
    void cut();
    void end();

    QTcpSocket *m_socket;
    const Handlers &m_handlers;
    const Policy &m_policy;
    const Clock &m_clock;
    Scheduler &m_scheduler;
    State m_state = State::Headers;
    HttpRequest m_request;
    /// What is left of a body with a declared length.
    std::int64_t m_remaining = 0;
    /// The reader of a chunked body, while one is read.
    std::optional<ChunkedBody> m_chunks;
    bool m_keepAlive = true;
    bool m_writeShut = false;
    /// The file an answer's body comes from while it goes out: its path, where the next piece
    /// starts and how much is left.
    QByteArray m_file;
    std::int64_t m_fileOffset = 0;
    std::int64_t m_fileLeft = 0;
    /// Bytes handed to the kernel so far, and the most of them the client was seen to have
    /// taken (handed over and no longer held for it).
    qint64 m_handed = 0;
    qint64 m_taken = 0;
    /// When an answer was last queued or the client last took a part of one.
    BootTime m_lastProgress {};
    TimerHandle m_deadline;
    RateLimit m_requests;
};

} // namespace zelko::devserver
