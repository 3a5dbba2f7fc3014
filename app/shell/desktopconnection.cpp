/*
 * Builds the desktop backend connection and hands the port's log-in, log-out and mutation calls
 * straight to the real-time client. The session store, account client, authentication provider,
 * real-time client and backend adapter are made in member order, each from references to those
 * before it.
 */
#include "app/shell/desktopconnection.h"

#include "BumpCore/keychainsessionstore.h"
#include "app/shell/appconfig.h"

namespace zelko {

DesktopConnection::DesktopConnection(
    const AppConfig &config, QNetworkAccessManager &network, Clock &clock, Scheduler &scheduler)
    : DesktopConnection(config, network, clock, scheduler,
        std::make_unique<KeychainSessionStore>(QString::fromLatin1(keychainService)))
{
}

// Members start in declaration order, so m_store is filled before m_auth dereferences it, and
// m_auth exists before m_client takes it.
DesktopConnection::DesktopConnection(const AppConfig &config, QNetworkAccessManager &network,
    Clock &clock, Scheduler &scheduler, std::unique_ptr<SessionStore> store)
    : m_store(std::move(store))
    , m_api(config.siteURL, scheduler, &network)
    , m_auth(m_api, *m_store, scheduler)
    , m_client(config.convexAddress(), m_auth, clock, scheduler)
    , m_backend(m_client)
{
}

QCoro::Task<LoginResult> DesktopConnection::loginFromStoredSession()
{
    return m_client.loginFromStoredSession();
}

QCoro::Task<LoginResult> DesktopConnection::login()
{
    return m_client.login();
}

QCoro::Task<> DesktopConnection::logout()
{
    return m_client.logout();
}

void DesktopConnection::setOnConnectionOpened(std::function<void()> handler)
{
    // Any earlier handler is dropped first, so a second call replaces the handler rather than
    // adding one; an empty handler only clears it.
    QObject::disconnect(&m_client, &ConvexClient::connectionOpened, nullptr, nullptr);
    if (!handler)
        return;
    // Queued: the handler may log in, which must not run inside the socket's own handler.
    QObject::connect(&m_client, &ConvexClient::connectionOpened, &m_client, std::move(handler),
        Qt::QueuedConnection);
}

QCoro::Task<Json> DesktopConnection::clientMutation(QString name, Json args)
{
    return m_client.mutation(std::move(name), std::move(args));
}

} // namespace zelko
