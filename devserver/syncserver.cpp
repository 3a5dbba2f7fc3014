#include "devserver/syncserver.h"

#include "devserver/backendfunctions.h"
#include "devserver/logging.h"
#include "devserver/policy.h"
#include "devserver/syncsession.h"
#include "devserver/websocketchannel.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace zelko::devserver {

struct SyncServer::Connection {
    // Dropped from inside the socket's own signals: delete it later. The server is its
    // parent, so sockets still open when the server goes are deleted with it.
    std::unique_ptr<WebSocketChannel, void (*)(WebSocketChannel *)> socket { nullptr,
        [](WebSocketChannel *s) { s->deleteLater(); } };
    std::unique_ptr<SyncSession> session;
    TimerHandle ping;
    /// A close has started (for a bad message, or by the channel for its own limits) or the
    /// socket is gone: nothing it sends is taken any more, nothing more is sent to it.
    bool closing() const { return !socket->isOpen(); }
    /// While the client has not taken everything sent (its socket holds unsent bytes): what
    /// the writes it missed changed, and whether one of them was its own (which needs a
    /// transition even when no result changed).
    Footprint missed;
    bool missedWrite = false;
    /// Its socket is gone; the connection waits for the next turn of the event loop to be freed.
    bool dropped = false;
    /// What the index holds for this connection.
    Footprint indexed;
    /// The session's `readsVersion()` when `indexed` was taken.
    std::optional<std::uint64_t> indexedVersion;
};

SyncServer::SyncServer(BackendFunctions &functions, IdentityTokens &tokens, const Clock &clock,
    Scheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_functions(functions)
    , m_tokens(tokens)
    , m_scheduler(scheduler)
    , m_timestamps(clock)
{
    scheduleSweep();
}

SyncServer::~SyncServer()
{
    for (auto &connection : m_connections)
        connection->socket->disconnect(this);
}

void SyncServer::accept(WebSocketChannel *channel)
{
    auto connection = std::make_unique<Connection>();
    Connection *raw = connection.get();
    channel->setParent(this);
    connection->socket.reset(channel);
    connection->session = std::make_unique<SyncSession>(m_functions, m_tokens, m_timestamps);
    connect(channel, &WebSocketChannel::textMessageReceived, this,
        [this, raw](const QByteArray &text) { onFrame(raw, text); });
    connect(channel, &WebSocketChannel::binaryMessageReceived, this,
        [this, raw](const QByteArray &) { onFrame(raw, QByteArrayLiteral("binary")); });
    connect(channel, &WebSocketChannel::bytesWritten, this, [this, raw] { catchUp(*raw); });
    connect(channel, &WebSocketChannel::disconnected, this, [this, raw] { drop(raw); });
    m_connections.push_back(std::move(connection));
    // Start the silence timer at once, so an idle client is pinged too.
    raw->ping = m_scheduler.after(m_functions.policy().pingAfterSilence, [this, raw] {
        send(*raw, Json { { "type", "Ping" } });
    });
    qCInfo(lcDevServer) << "real-time connection opened;" << m_connections.size() << "open";
}

void SyncServer::onFrame(Connection *connection, const QByteArray &frame)
{
    if (connection->closing())
        return;
    // What it missed goes out first: a transition answering this frame carries the current time
    // stamp, and must not claim results the client has not been sent yet.
    sendMissed(*connection);
    // That may have left more unsent than allowed and started the close: then the frame is not
    // taken either, as its answer could not be sent (a mutation would be applied unanswered).
    if (connection->closing())
        return;
    SyncSession::Reply reply;
    try {
        reply = connection->session->receive(frame);
    } catch (const std::exception &e) {
        // Nothing may escape into Qt's signal delivery: end this connection instead.
        qCWarning(lcDevServer) << "a frame could not be handled:" << e.what();
        reply.messages = { Json { { "type", "FatalError" }, { "error", "internal error" } } };
        reply.close = true;
    }
    for (const Json &message : reply.messages)
        send(*connection, message);
    index(*connection);
    if (reply.close) {
        // The error may quote the client's message: the log and the close frame take its start.
        const QString reason = reply.messages.empty()
            ? QString()
            : toQString(reply.messages.back().value("error", std::string())).left(123);
        qCInfo(lcDevServer) << "closing a real-time connection:" << reason;
        connection->socket->close(WebSocketChannel::protocolError, reason);
        return;
    }
    if (reply.wrote)
        refresh(connection, reply.written);
}

void SyncServer::send(Connection &connection, const Json &message)
{
    if (connection.closing())
        return;
    connection.socket->sendText(QByteArray::fromStdString(message.dump()));
    // The channel closes a connection whose client does not take what it is sent.
    if (connection.closing()) {
        connection.ping = {};
        return;
    }
    Connection *raw = &connection;
    connection.ping = m_scheduler.after(m_functions.policy().pingAfterSilence, [this, raw] {
        send(*raw, Json { { "type", "Ping" } });
    });
}

void SyncServer::refresh(Connection *writer, const Footprint &changed)
{
    std::set<Connection *> concerned;
    if (changed.everything()) {
        for (auto &connection : m_connections)
            concerned.insert(connection.get());
    } else if (!changed.empty()) {
        for (const QString &key : changed.keys()) {
            if (auto it = m_readers.find(key); it != m_readers.end())
                concerned.insert(it->second.begin(), it->second.end());
        }
        concerned.insert(m_readEverything.begin(), m_readEverything.end());
    }
    // The writer always gets a transition: its mutation completes on it.
    if (writer)
        concerned.insert(writer);
    for (Connection *connection : concerned) {
        if (connection->closing())
            continue;
        if (connection->socket->bytesToWrite() > 0) {
            // Its queries run once it has taken what it was sent, against all it missed.
            connection->missed.merge(changed);
            connection->missedWrite = connection->missedWrite || connection == writer;
            continue;
        }
        if (auto transition = connection->session->refresh(changed, connection == writer))
            send(*connection, *transition);
        index(*connection);
    }
}

void SyncServer::catchUp(Connection &connection)
{
    if (connection.socket->bytesToWrite() == 0)
        sendMissed(connection);
}

void SyncServer::sendMissed(Connection &connection)
{
    if (connection.closing() || (connection.missed.empty() && !connection.missedWrite))
        return;
    const Footprint missed = std::exchange(connection.missed, {});
    const bool write = std::exchange(connection.missedWrite, false);
    try {
        if (auto transition = connection.session->refresh(missed, write))
            send(connection, *transition);
    } catch (const std::exception &e) {
        qCWarning(lcDevServer) << "bringing a connection up to date failed:" << e.what();
    }
    index(connection);
}

void SyncServer::index(Connection &connection)
{
    if (connection.dropped)
        return;
    const std::uint64_t version = connection.session->readsVersion();
    if (connection.indexedVersion == version)
        return; // no query ran since: what it reads is what the index holds
    reindex(connection, connection.session->reads());
    connection.indexedVersion = version;
}

void SyncServer::unindex(Connection &connection)
{
    reindex(connection, {});
    connection.indexedVersion.reset();
}

void SyncServer::reindex(Connection &connection, Footprint reads)
{
    const std::set<QString> &before = connection.indexed.keys();
    const std::set<QString> &after = reads.keys();
    Connection *raw = &connection;
    for (const QString &key : before) {
        if (!after.count(key)) {
            auto it = m_readers.find(key);
            it->second.erase(raw);
            if (it->second.empty())
                m_readers.erase(it);
        }
    }
    for (const QString &key : after) {
        if (!before.count(key))
            m_readers[key].insert(raw);
    }
    if (reads.everything())
        m_readEverything.insert(raw);
    else
        m_readEverything.erase(raw);
    connection.indexed = std::move(reads);
}

void SyncServer::drop(Connection *connection)
{
    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
        [connection](const auto &c) { return c.get() == connection; });
    if (it == m_connections.end())
        return;
    (*it)->socket->disconnect(this);
    unindex(**it);
    // A socket can end inside a send (a write that fails aborts it), with the connection still
    // in use up the stack (a refresh going through its list): callers see it closed, and it is
    // freed on the next turn of the event loop.
    (*it)->dropped = true;
    m_dropped.push_back(std::move(*it));
    m_connections.erase(it);
    if (m_dropped.size() == 1)
        QMetaObject::invokeMethod(
            this, [this] { m_dropped.clear(); }, Qt::QueuedConnection);
    qCInfo(lcDevServer) << "real-time connection closed;" << m_connections.size() << "open";
}

void SyncServer::scheduleSweep()
{
    m_sweep = m_scheduler.after(m_functions.policy().sweepInterval, [this] {
        try {
            refresh(nullptr, m_functions.step());
        } catch (const std::exception &e) {
            qCWarning(lcDevServer) << "sweep failed:" << e.what();
        }
        scheduleSweep();
    });
}

} // namespace zelko::devserver
