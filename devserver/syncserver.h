#pragma once

#include "BumpCore/json.h"
#include "devserver/footprint.h"
#include "devserver/timestamps.h"
#include "platform/clock.h"

#include <QObject>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace zelko::devserver {

class BackendFunctions;
class IdentityTokens;
class WebSocketChannel;

/// The real-time endpoint: owns the WebSocket connections, feeds their frames to one
/// `SyncSession` each, pushes fresh query results after a write and whenever time changes a
/// result, and pings connections that have been quiet. An index from what each connection's
/// queries read to the connection finds the ones a write concerns, so a write costs nothing
/// for connections it does not concern.
///
/// A connection whose client has not taken what was sent (the kernel holds all it will) is
/// behind: its fresh results wait, and what concerned it is gathered, until the client has
/// taken everything; then one transition brings it to the current results. Transitions that
/// would only be superseded are never queued, so a client that stops reading and resumes is
/// current as soon as it has read what the kernel held for it.
class SyncServer : public QObject {
    Q_OBJECT
public:
    SyncServer(BackendFunctions &functions, IdentityTokens &tokens, const Clock &clock,
        Scheduler &scheduler, QObject *parent = nullptr);
    ~SyncServer() override;

    /// Takes over an accepted WebSocket.
    void accept(WebSocketChannel *channel);
    /// Open connections.
    int connectionCount() const { return int(m_connections.size()); }

private:
    struct Connection;
    void onFrame(Connection *connection, const QByteArray &frame);
    void send(Connection &connection, const Json &message);
    void refresh(Connection *writer, const Footprint &changed);
    /// Sends `connection` the results that changed since it fell behind, once it has taken
    /// everything sent before.
    void catchUp(Connection &connection);
    /// Sends `connection` one transition with the results that changed while it was behind.
    void sendMissed(Connection &connection);
    /// Brings the index up to date with what the connection's queries now read.
    void index(Connection &connection);
    void unindex(Connection &connection);
    /// Makes the index hold `reads` for `connection`.
    void reindex(Connection &connection, Footprint reads);
    void drop(Connection *connection);
    void scheduleSweep();

    BackendFunctions &m_functions;
    IdentityTokens &m_tokens;
    Scheduler &m_scheduler;
    Timestamps m_timestamps;
    std::vector<std::unique_ptr<Connection>> m_connections;
    /// Connections dropped during this turn of the event loop, freed at the next.
    std::vector<std::unique_ptr<Connection>> m_dropped;
    /// Footprint key -> the connections with a query that read it.
    std::map<QString, std::set<Connection *>> m_readers;
    /// Connections with a query whose reads are unknown (it failed): refreshed on every write.
    std::set<Connection *> m_readEverything;
    TimerHandle m_sweep;
};

} // namespace zelko::devserver
