#pragma once

#include "BumpCore/backend.h"
#include "app/connection/convexclient.h"

#include <qcoro/qcorotask.h>

#include <functional>

namespace zelko {

class AccountClient;
class SessionStore;

/// The backend connection as the application delegate uses it: the `Backend` adapter that the
/// engine and the profile service run on, the account client and the session store that
/// onboarding signs in through, and the real-time client's log-in, log-out and direct
/// mutations. Made once at launch; lives as long as the delegate.
class ConnectionPort {
public:
    virtual ~ConnectionPort() = default;

    virtual Backend &backend() = 0;
    virtual AccountClient &accountClient() = 0;
    virtual SessionStore &sessionStore() = 0;

    /// Logs in from the stored session; never throws.
    virtual QCoro::Task<LoginResult> loginFromStoredSession() = 0;
    /// Logs in with the session token just saved; never throws.
    virtual QCoro::Task<LoginResult> login() = 0;
    /// Signs out at the account service, clears the stored session and drops the
    /// connection's authentication; never throws.
    virtual QCoro::Task<> logout() = 0;
    /// Told, on a later turn of the event loop, each time the real-time connection to the
    /// deployment opens (at start and after every reconnect).
    virtual void setOnConnectionOpened(std::function<void()> handler) = 0;
    /// Runs a mutation directly on the real-time client, arguments already in the client's
    /// form; throws the client's error.
    virtual QCoro::Task<Json> clientMutation(QString name, Json args) = 0;
};

} // namespace zelko
