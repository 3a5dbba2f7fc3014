#pragma once

#include "devserver/policy.h"
#include "platform/clock.h"

#include <QAbstractHttpServer>
#include <QUrl>

#include <memory>

namespace zelko::devserver {

class AccountService;
class BackendFunctions;
class IdentityTokens;
class PhotoStorage;
class Store;
class SyncServer;

/// The local backend on 127.0.0.1: the account service under `api/auth/`, the real-time
/// protocol at `api/sync` (and `api/<version>/sync` for the public JavaScript client), and the
/// photo upload and download addresses, over state kept in the data folder.
class DevServer : public QAbstractHttpServer {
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
    /// The backend functions every connection runs (tests observe their runs).
    BackendFunctions &functions() { return *m_functions; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void acceptWebSockets();

    std::unique_ptr<Store> m_store;
    std::unique_ptr<IdentityTokens> m_tokens;
    std::unique_ptr<AccountService> m_accounts;
    std::unique_ptr<PhotoStorage> m_photos;
    std::unique_ptr<BackendFunctions> m_functions;
    SyncServer *m_sync = nullptr;
    QUrl m_base;
};

} // namespace zelko::devserver
