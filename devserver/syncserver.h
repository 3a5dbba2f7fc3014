#pragma once

#include "BumpCore/json.h"
#include "devserver/timestamps.h"
#include "platform/clock.h"

#include <QObject>

#include <memory>
#include <vector>

class QWebSocket;

namespace zelko::devserver {

class BackendFunctions;
class IdentityTokens;

/// The real-time endpoint: owns the WebSocket connections, feeds their frames to one
/// `SyncSession` each, pushes fresh query results to every connection after a write and
/// whenever time changes a result, and pings connections that have been quiet.
class SyncServer : public QObject {
    Q_OBJECT
public:
    SyncServer(BackendFunctions &functions, IdentityTokens &tokens, const Clock &clock,
        Scheduler &scheduler, QObject *parent = nullptr);
    ~SyncServer() override;

    /// Takes over an accepted WebSocket.
    void accept(std::unique_ptr<QWebSocket> socket);
    /// Open connections.
    int connectionCount() const { return int(m_connections.size()); }

private:
    struct Connection;
    void onFrame(Connection *connection, const QByteArray &frame);
    void send(Connection &connection, const Json &message);
    void closeSlowReader(Connection &connection);
    void refreshAll(Connection *writer);
    void drop(Connection *connection);
    void scheduleSweep();

    BackendFunctions &m_functions;
    IdentityTokens &m_tokens;
    Scheduler &m_scheduler;
    Timestamps m_timestamps;
    std::vector<std::unique_ptr<Connection>> m_connections;
    TimerHandle m_sweep;
};

} // namespace zelko::devserver
