#pragma once

#include "BumpCore/betterauthapi.h"
#include "BumpCore/sessionstore.h"
#include "app/connection/betterauthprovider.h"
#include "app/connection/convexbackend.h"
#include "app/connection/convexclient.h"
#include "app/shell/connectionport.h"

#include <memory>

class QNetworkAccessManager;

namespace zelko {

struct AppConfig;

/// The application's backend connection: the session token in the keychain, the account
/// client for the configuration's site, the authentication provider over both, the real-time
/// client for the configured deployment with that provider, and the `Backend` adapter over
/// the client, made in that order.
class DesktopConnection final : public ConnectionPort {
public:
    /// The keychain service under which the session token is kept.
    static constexpr const char *keychainService = "com.quillmarsh.zelko";

    /// Keeps the session token in the keychain. Throws `ClientSetupError` when the deployment
    /// address cannot be used.
    DesktopConnection(const AppConfig &config, QNetworkAccessManager &network, Clock &clock,
        Scheduler &scheduler);
    /// The same with another session store (the 0600 file store, or a test's).
    DesktopConnection(const AppConfig &config, QNetworkAccessManager &network, Clock &clock,
        Scheduler &scheduler, std::unique_ptr<SessionStore> store);

    Backend &backend() override { return m_backend; }
    AccountClient &accountClient() override { return m_api; }
    SessionStore &sessionStore() override { return *m_store; }
    QCoro::Task<LoginResult> loginFromStoredSession() override;
    QCoro::Task<LoginResult> login() override;
    QCoro::Task<> logout() override;
    void setOnConnectionOpened(std::function<void()> handler) override;
    QCoro::Task<Json> clientMutation(QString name, Json args) override;

private:
    std::unique_ptr<SessionStore> m_store;
    BetterAuthAPI m_api;
    BetterAuthProvider m_auth;
    ConvexClient m_client;
    ConvexBackend m_backend;
};

} // namespace zelko
