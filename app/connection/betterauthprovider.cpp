#include "app/connection/betterauthprovider.h"

#include "BumpCore/accountclient.h"
#include "BumpCore/autherror.h"
#include "BumpCore/sessionstore.h"
#include "app/connection/logging.h"
#include "platform/async.h"

#include <cstdint>
#include <optional>

namespace zelko {

namespace {

bool rejectsSession(const AuthError &error)
{
    return error.status == 401 || error.status == 403;
}

/// Deletes the stored session; a store that cannot do it is logged, not thrown, so that the
/// caller's own outcome stands.
void clearStore(SessionStore &store)
{
    try {
        store.clear();
    } catch (const std::exception &e) {
        qCWarning(lcRealtime) << "could not delete the stored session:" << e.what();
    }
}

} // namespace

/// One refresh loop's handle: cancelling it wakes a sleeping loop, which then ends.
struct BetterAuthProvider::RefreshTask : LoopHandle {
    using LoopHandle::LoopHandle;
    /// Ended by a log-out: whatever its request in flight answers belongs to a session that
    /// is over, and is dropped.
    bool signedOut = false;
};

/// What a call still running may need to know of the provider after a suspension.
struct BetterAuthProvider::Lifetime {
    bool alive = true;
    /// How many log-outs have begun.
    std::uint64_t logouts = 0;
};

namespace {

/// The refresh loop. Everything it uses is passed in by value: it outlives its start and may
/// outlive the provider until its next wake-up.
QCoro::Task<> refreshLoop(std::shared_ptr<BetterAuthProvider::RefreshTask> task, AccountClient *api,
    SessionStore *store, QString sessionToken, TokenCallback onToken)
{
    Duration wait = TokenRefreshPolicy::interval;
    for (;;) {
        if (task->isCancelled())
            co_return;
        co_await task->sleep(wait);
        if (task->isCancelled())
            co_return;

        std::optional<QString> jwt;
        bool rejected = false;
        try {
            jwt = co_await api->jwt(sessionToken);
        } catch (const AuthError &e) {
            rejected = rejectsSession(e);
            if (!rejected && !task->signedOut)
                qCInfo(lcRealtime)
                    << "identity token refresh failed, retrying:" << e.status << e.message;
        } catch (const std::exception &e) {
            if (!task->signedOut)
                qCInfo(lcRealtime) << "identity token refresh failed, retrying:" << e.what();
        }
        // The user signed out while the request was out: neither a token (which would sign
        // the connection in again) nor a rejection (which would clear a session saved since)
        // may act on anything now.
        if (task->signedOut)
            co_return;

        if (jwt) {
            // A token fetched just before a cancellation is still handed over.
            onToken(std::move(jwt));
            if (task->isCancelled())
                co_return;
            wait = TokenRefreshPolicy::interval;
        } else if (rejected) {
            qCInfo(lcRealtime) << "the account service rejected the session";
            clearStore(*store);
            onToken(std::nullopt);
            co_return;
        } else {
            if (task->isCancelled())
                co_return;
            wait = TokenRefreshPolicy::retryAfterFailure;
        }
    }
}

} // namespace

BetterAuthProvider::BetterAuthProvider(
    AccountClient &api, SessionStore &store, Scheduler &scheduler)
    : m_api(api), m_store(store), m_scheduler(scheduler), m_lifetime(std::make_shared<Lifetime>())
{
}

BetterAuthProvider::~BetterAuthProvider()
{
    m_lifetime->alive = false;
    cancelRefresh();
}

QCoro::Task<AuthSession> BetterAuthProvider::login(TokenCallback onToken)
{
    return authenticate(std::move(onToken));
}

QCoro::Task<AuthSession> BetterAuthProvider::restoreLogin(TokenCallback onToken)
{
    return authenticate(std::move(onToken));
}

QCoro::Task<AuthSession> BetterAuthProvider::authenticate(TokenCallback onToken)
{
    const std::shared_ptr<Lifetime> lifetime = m_lifetime;
    const std::uint64_t logouts = lifetime->logouts;
    AccountClient &api = m_api;
    SessionStore &store = m_store;

    const std::optional<QString> sessionToken = store.load();
    if (!sessionToken)
        throw AuthError::noSession();

    QString jwt;
    try {
        jwt = co_await api.jwt(*sessionToken);
    } catch (const AuthError &e) {
        // After a log-out the stored session, if any, is a newer one: leave it alone.
        if (rejectsSession(e) && lifetime->logouts == logouts)
            clearStore(store);
        throw;
    }
    // A log-out began while the request was out: its token belongs to the ended session.
    if (lifetime->logouts != logouts)
        throw AuthError::noSession();
    if (lifetime->alive)
        startRefresh(*sessionToken, std::move(onToken));
    co_return AuthSession { *sessionToken, jwt };
}

void BetterAuthProvider::startRefresh(QString sessionToken, TokenCallback onToken)
{
    auto task = std::make_shared<RefreshTask>(m_scheduler);
    cancelRefresh();
    m_refresh = task;
    refreshLoop(std::move(task), &m_api, &m_store, std::move(sessionToken), std::move(onToken));
}

void BetterAuthProvider::cancelRefresh(bool signingOut)
{
    if (auto task = std::exchange(m_refresh, nullptr)) {
        task->signedOut = signingOut;
        task->cancel();
    }
}

bool BetterAuthProvider::isRefreshing() const
{
    return m_refresh && !m_refresh->isCancelled();
}

QCoro::Task<> BetterAuthProvider::logout()
{
    AccountClient &api = m_api;
    SessionStore &store = m_store;
    ++m_lifetime->logouts;
    cancelRefresh(/*signingOut=*/true);
    try {
        if (const auto sessionToken = store.load())
            co_await api.signOut(*sessionToken);
    } catch (const std::exception &e) {
        qCWarning(lcRealtime) << "signing out failed:" << e.what();
    }
    clearStore(store);
}

} // namespace zelko
