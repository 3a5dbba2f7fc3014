#pragma once

#include "devserver/httpconnection.h"
#include "devserver/policy.h"
#include "platform/clock.h"

#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

namespace zelko::devserver {

class AccountService;
class BackendFunctions;
class IdentityTokens;
class Listener;
class PhotoStorage;
class Store;
class SyncServer;
class WorkerPool;

/// The local backend on 127.0.0.1: the account service under `api/auth/`, the real-time
/// protocol at `api/sync` (and `api/<version>/sync` for the public JavaScript client), and the
/// photo upload and download addresses, over state kept in the data folder.
class DevServer : public QObject {
    Q_OBJECT
public:
    /// Opens (or creates) the state in `dataDir`; throws StoreError when it cannot.
    DevServer(const QString &dataDir, Policy policy, const Clock &clock, Scheduler &scheduler,
        QObject *parent = nullptr);
    ~DevServer() override;

    /// Starts listening on 127.0.0.1 at `port` (0 picks a free one). Returns the port, or 0.
    quint16 start(quint16 port);
    /// "http://127.0.0.1:PORT" once listening.
    QUrl baseUrl() const { return m_base; }
    /// Open real-time connections.
    int connectionCount() const;
    /// Open connections of any kind.
    int openConnections() const { return m_open; }
    /// The backend functions every connection runs (tests observe their runs).
    BackendFunctions &functions() { return *m_functions; }
    /// The threads that hash passwords (tests hold them busy).
    WorkerPool &workers() { return *m_workers; }

private:
    void acceptConnection(int descriptor);
    std::optional<HttpAnswer> upgrade(QTcpSocket *socket, const HttpRequest &request);
    /// Refuses an upload to an unknown or used address from its headers.
    std::optional<HttpAnswer> refusal(const HttpRequest &request);
    void handleRequest(HttpConnection &connection, const HttpRequest &request);

    const Policy m_policy;
    const Clock &m_clock;
    Scheduler &m_scheduler;
    std::unique_ptr<WorkerPool> m_workers;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<IdentityTokens> m_tokens;
    std::unique_ptr<AccountService> m_accounts;
    std::unique_ptr<PhotoStorage> m_photos;
    std::unique_ptr<BackendFunctions> m_functions;
    HttpConnection::Handlers m_handlers;
    Listener *m_listener = nullptr;
    /// Parent of the open HTTP connections.
    QObject *m_http = nullptr;
    SyncServer *m_sync = nullptr;
    /// Accepted sockets not yet destroyed.
    int m_open = 0;
    /// The cap is reached: a refusal was logged.
    bool m_refusing = false;
    QUrl m_base;
};

} // namespace zelko::devserver
