#include "app/shell/desktopconnection.h"

#include "app/shell/appconfig.h"

namespace zelko {

DesktopConnection::DesktopConnection(
    const AppConfig &config, QNetworkAccessManager &network, Clock &clock, Scheduler &scheduler)
    : m_store(QString::fromLatin1(keychainService))
    , m_api(config.siteURL, scheduler, &network)
    , m_auth(m_api, m_store, scheduler)
    , m_client(QUrl(config.convexURL, QUrl::StrictMode), m_auth, clock, scheduler)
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

QCoro::Task<Json> DesktopConnection::clientMutation(QString name, Json args)
{
    return m_client.mutation(std::move(name), std::move(args));
}

} // namespace zelko
