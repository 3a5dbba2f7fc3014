#pragma once

#include "app/connection/authprovider.h"
#include "platform/clock.h"

#include <QString>

#include <chrono>
#include <memory>

namespace zelko {

class AccountClient;
class SessionStore;

/// When identity tokens are fetched again.
struct TokenRefreshPolicy {
    static constexpr Duration interval = std::chrono::seconds(720);
    /// The next attempt after a failure that may pass (no network, another status).
    static constexpr Duration retryAfterFailure = std::chrono::seconds(30);
};

/// The application's authentication provider: turns the stored session token into identity
/// tokens at the account service, keeps refreshing them in the background, and decides when
/// a stored session is dead (only a 401 or 403 answer deletes it).
///
/// Everything runs on the thread's event loop, so the one refresh task needs no lock: a new
/// log-in replaces (and cancels) it, log-out cancels it. The account client, the store and
/// the scheduler must outlive the provider and any call still running on it.
class BetterAuthProvider final : public AuthProvider {
public:
    BetterAuthProvider(AccountClient &api, SessionStore &store, Scheduler &scheduler);
    /// Cancels the refresh task.
    ~BetterAuthProvider() override;
    BetterAuthProvider(const BetterAuthProvider &) = delete;
    BetterAuthProvider &operator=(const BetterAuthProvider &) = delete;

    /// The account client; onboarding signs up and in through it.
    AccountClient &api() const { return m_api; }
    /// The session store; the shell saves new session tokens through it.
    SessionStore &store() const { return m_store; }

    /// Logs in with the stored session token (save it first). Throws `AuthError::noSession()`
    /// without a stored token; a 401 or 403 answer deletes the stored token and is rethrown;
    /// any other failure is rethrown and the token stays.
    QCoro::Task<AuthSession> login(TokenCallback onToken) override;
    /// The same as `login`: at launch, and whenever the connection needs a fresh token.
    QCoro::Task<AuthSession> restoreLogin(TokenCallback onToken) override;
    /// Stops refreshing, signs out at the service with the stored token (if any) and clears
    /// the store. Never throws. From the moment it begins, an answer to an identity-token
    /// request sent before is dropped: a log-in still waiting for one fails with
    /// `AuthError::noSession()`, and the refresh loop hands nothing over and clears nothing.
    QCoro::Task<> logout() override;
    QString idToken(const AuthSession &session) const override { return session.jwt; }

    /// True while a refresh task is registered (tests, logs).
    bool isRefreshing() const;

    struct RefreshTask;
    struct Lifetime;

private:
    QCoro::Task<AuthSession> authenticate(TokenCallback onToken);
    void startRefresh(QString sessionToken, TokenCallback onToken);
    void cancelRefresh(bool signingOut = false);

    AccountClient &m_api;
    SessionStore &m_store;
    Scheduler &m_scheduler;
    std::shared_ptr<RefreshTask> m_refresh;
    /// Lets a log-in that finishes after the provider is gone, or after a log-out, see it.
    std::shared_ptr<Lifetime> m_lifetime;
};

} // namespace zelko
