// The authentication provider against a fake account client, in virtual time.
#include "BumpCore/accountclient.h"
#include "BumpCore/autherror.h"
#include "BumpCore/sessionstore.h"
#include "app/connection/betterauthprovider.h"
#include "app/connection/convexclient.h"
#include "realtimefixtures.h"
#include "support/virtualtime.h"

#include <gtest/gtest.h>

using namespace zelko;
using namespace zelko::test;

namespace {

/// An account client whose identity-token answers the test scripts: each answer returns a
/// token or throws; with `hold` set, calls wait until the test settles them.
class FakeAccountClient final : public AccountClient {
public:
    // jwt records the call before it answers, so the default gives "jwt-1" for the first request
    // and "jwt-2" for the second.
    std::function<QString()> answer
        = [this] { return QStringLiteral("jwt-%1").arg(jwtCalls.size()); };
    // While set, each jwt call stores a promise in held, in call order, and waits until the test
    // resolves or rejects it.
    bool hold = false;
    std::vector<QString> jwtCalls;
    std::vector<QString> signOuts;
    std::vector<Promise<QString>> held;

    QCoro::Task<QString> signUp(QString, QString, QString, QString) override
    {
        co_return QString();
    }
    QCoro::Task<QString> signIn(QString, QString) override { co_return QString(); }
    QCoro::Task<QString> jwt(QString session) override
    {
        jwtCalls.push_back(session);
        if (hold) {
            Promise<QString> promise;
            auto future = promise.future();
            held.push_back(std::move(promise));
            // Suspends until the test settles that held promise; a rejection is thrown from here
            // into the provider.
            co_return co_await future;
        }
        co_return answer();
    }
    QCoro::Task<> signOut(QString session) override
    {
        signOuts.push_back(session);
        co_return;
    }
};

class MemoryStore final : public SessionStore {
public:
    std::optional<QString> token;
    // Counts every clear, even one made when nothing was stored.
    int clears = 0;
    std::optional<QString> load() override { return token; }
    void save(const QString &t) override { token = t; }
    void clear() override
    {
        ++clears;
        token.reset();
    }
};

struct Callbacks {
    // Every token handed to this callback, in order; a rejected session shows up here as nullopt.
    std::vector<std::optional<QString>> calls;
    TokenCallback callback()
    {
        return [this](std::optional<QString> token) { calls.push_back(std::move(token)); };
    }
};

// Returns a copy of the stored exception if it is an E, and nullopt otherwise. The pointer must
// hold an exception, because rethrowing a null exception_ptr is undefined.
template<typename E> std::optional<E> errorAs(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

class ProviderTest : public ::testing::Test {
protected:
    VirtualTime time;
    FakeAccountClient api;
    MemoryStore store;
    Callbacks callbacks;
    // Declared last, so it is destroyed before the fake client, store and clock it uses.
    BetterAuthProvider provider { api, store, time };

    std::shared_ptr<Outcome<AuthSession>> logIn()
    {
        // Each call restores the log-in from the store and reports later tokens to the fixture's
        // callbacks.
        return start(provider.restoreLogin(callbacks.callback()));
    }
};

} // namespace

TEST_F(ProviderTest, EmptyStoreMeansNoSessionWithoutARequest)
{
    const auto out = logIn();
    ASSERT_TRUE(out->done);
    // With nothing stored, the result is the noSession error and no request, clear or refresh loop
    // follows.
    EXPECT_EQ(errorAs<AuthError>(out->error), AuthError::noSession());
    EXPECT_TRUE(api.jwtCalls.empty());
    EXPECT_EQ(store.clears, 0);
    EXPECT_FALSE(provider.isRefreshing());
}

TEST_F(ProviderTest, OnlyARejectedSessionIsDeleted)
{
    struct Case {
        std::function<QString()> answer;
        bool deleted;
    };
    const AuthError unauthorized(
        401, QStringLiteral("UNAUTHORIZED"), QStringLiteral("invalid session"));
    const AuthError forbidden(403, std::nullopt, QStringLiteral("request failed (403)"));
    const AuthError serverError(500, std::nullopt, QStringLiteral("request failed (500)"));
    // 401 and 403 delete the stored session; a 500, a network error and a decoding error keep it.
    const std::vector<Case> cases = {
        { [&]() -> QString { throw unauthorized; }, true },
        { [&]() -> QString { throw forbidden; }, true },
        { [&]() -> QString { throw serverError; }, false },
        { []() -> QString { throw AuthError::network(); }, false },
        { []() -> QString {
             throw DecodingError(DecodingError::Kind::keyNotFound, QStringLiteral("token"),
                 QStringLiteral("missing"));
         },
            false },
    };
    for (const auto &c : cases) {
        store.token = QStringLiteral("session-token");
        api.answer = c.answer;
        const auto out = logIn();
        ASSERT_TRUE(out->done);
        ASSERT_TRUE(out->error);
        EXPECT_EQ(store.token.has_value(), !c.deleted);
        // The same error comes back, unchanged.
        const auto thrownBy = [&]() -> std::exception_ptr {
            try {
                c.answer();
            } catch (...) {
                return std::current_exception();
            }
            return nullptr;
        }();
        // AuthErrors must match exactly; for the decoding case the same type is enough.
        if (auto expected = errorAs<AuthError>(thrownBy))
            EXPECT_EQ(errorAs<AuthError>(out->error), expected);
        else
            EXPECT_TRUE(errorAs<DecodingError>(out->error));
        EXPECT_FALSE(provider.isRefreshing());
    }
    // After a rejection the next launch has no session to try.
    api.jwtCalls.clear();
    store.token.reset();
    EXPECT_EQ(errorAs<AuthError>(logIn()->error), AuthError::noSession());
    EXPECT_TRUE(api.jwtCalls.empty());
}

TEST_F(ProviderTest, RefreshesEvery720SecondsAndEvery30AfterPassingFailures)
{
    store.token = QStringLiteral("session-token");
    const auto out = logIn();
    ASSERT_TRUE(out->done);
    EXPECT_EQ(
        *out->value, (AuthSession { QStringLiteral("session-token"), QStringLiteral("jwt-1") }));
    EXPECT_EQ(provider.idToken(*out->value), QStringLiteral("jwt-1"));

    // The refresh comes exactly 720 s after log-in: none at 719.9 s, and at 720 s the second
    // request, whose token goes to the callback.
    time.advanceSeconds(719.9);
    EXPECT_EQ(api.jwtCalls.size(), 1u);
    time.advanceSeconds(0.1);
    ASSERT_EQ(api.jwtCalls.size(), 2u);
    EXPECT_EQ(callbacks.calls, (std::vector<std::optional<QString>> { QStringLiteral("jwt-2") }));

    // The service is unreachable for a while: every 30 seconds, for as long as it lasts.
    store.token = QStringLiteral("replaced-in-store"); // the loop does not read the store again
    api.answer = []() -> QString { throw AuthError::network(); };
    // The refresh at 1440 s fails and is retried every 30 s, at 1470 s and 1500 s (five requests);
    // at 1530 s the service answers.
    time.advanceSeconds(720);
    EXPECT_EQ(api.jwtCalls.size(), 3u);
    time.advanceSeconds(30);
    time.advanceSeconds(30);
    EXPECT_EQ(api.jwtCalls.size(), 5u);
    api.answer = [] { return QStringLiteral("jwt-back"); };
    time.advanceSeconds(30);
    EXPECT_EQ(api.jwtCalls.size(), 6u);
    EXPECT_EQ(callbacks.calls.back(), QStringLiteral("jwt-back"));
    // The retry used the session from log-in, not the value put in the store since.
    EXPECT_EQ(api.jwtCalls.back(), QStringLiteral("session-token"));
    // After a success the interval is 720 s again: nothing after 719 s, and the seventh request
    // one second later.
    time.advanceSeconds(719);
    EXPECT_EQ(api.jwtCalls.size(), 6u);
    time.advanceSeconds(1);
    EXPECT_EQ(api.jwtCalls.size(), 7u);
}

TEST_F(ProviderTest, RejectionDuringRefreshDeletesTheSessionAndEndsTheLoop)
{
    store.token = QStringLiteral("session-token");
    ASSERT_TRUE(logIn()->value);
    // A 403 during a refresh counts as a rejection, just as it does at log-in.
    api.answer = []() -> QString { throw AuthError(403, std::nullopt, QStringLiteral("banned")); };
    time.advanceSeconds(720);
    EXPECT_FALSE(store.token);
    // The callback gets nullopt once, and the loop leaves no timer behind.
    EXPECT_EQ(callbacks.calls, (std::vector<std::optional<QString>> { std::nullopt }));
    time.advanceSeconds(10000);
    EXPECT_EQ(api.jwtCalls.size(), 2u);
    EXPECT_EQ(time.pendingCount(), 0u);
}

TEST_F(ProviderTest, LogoutEndsTheLoopSignsOutAndClears)
{
    store.token = QStringLiteral("session-token");
    ASSERT_TRUE(logIn()->value);
    time.advanceSeconds(100);
    // Log-out signs out the stored session, clears the store and ends the refresh loop.
    ASSERT_TRUE(start(asUnit(provider.logout()))->done);
    EXPECT_EQ(api.signOuts, std::vector<QString> { QStringLiteral("session-token") });
    EXPECT_FALSE(store.token);
    EXPECT_FALSE(provider.isRefreshing());
    EXPECT_EQ(time.pendingCount(), 0u);
    time.advanceSeconds(2000);
    EXPECT_EQ(api.jwtCalls.size(), 1u);
    EXPECT_TRUE(callbacks.calls.empty());

    // Nothing stored: no sign-out request, and the store is cleared all the same.
    const int clears = store.clears;
    ASSERT_TRUE(start(asUnit(provider.logout()))->done);
    EXPECT_EQ(api.signOuts.size(), 1u);
    // clear runs again even though the store was already empty.
    EXPECT_EQ(store.clears, clears + 1);
}

TEST_F(ProviderTest, SecondLoginReplacesTheFirstLoop)
{
    store.token = QStringLiteral("session-token");
    Callbacks first;
    ASSERT_TRUE(start(provider.login(first.callback()))->value);
    time.advanceSeconds(500);
    // At 500 s a second log-in replaces the first loop.
    ASSERT_TRUE(logIn()->value); // the connection forcing a fresh token
    time.advanceSeconds(220); // 720 s after the first log-in: nothing
    EXPECT_EQ(api.jwtCalls.size(), 2u);
    time.advanceSeconds(500); // 720 s after the second
    // 1220 s is 720 s after the second log-in, which gives the third request.
    EXPECT_EQ(api.jwtCalls.size(), 3u);
    // The replaced loop never reported a token to its callback.
    EXPECT_TRUE(first.calls.empty());
    EXPECT_EQ(callbacks.calls.size(), 1u);
    EXPECT_EQ(time.pendingCount(), 1u); // one loop sleeps
}

TEST_F(ProviderTest, TokenFetchedJustBeforeCancellationIsStillHandedOver)
{
    store.token = QStringLiteral("session-token");
    ASSERT_TRUE(logIn()->value);
    // The refresh request at 720 s is held unanswered.
    api.hold = true;
    time.advanceSeconds(720);
    ASSERT_EQ(api.held.size(), 1u);
    // The connection forces a fresh log-in, which replaces (cancels) the refreshing loop.
    Callbacks second;
    const auto relogin = start(provider.restoreLogin(second.callback()));
    // The re-login's own request is held second, at index 1.
    ASSERT_EQ(api.held.size(), 2u);
    api.held[1].resolve(QStringLiteral("fresh"));
    ASSERT_TRUE(relogin->value);
    // The old loop's token arrives after that loop was replaced and still goes to the callback it
    // was started with, not to the new one.
    api.held[0].resolve(QStringLiteral("late-token"));
    EXPECT_EQ(
        callbacks.calls, (std::vector<std::optional<QString>> { QStringLiteral("late-token") }));
    EXPECT_TRUE(second.calls.empty());
    EXPECT_EQ(time.pendingCount(), 1u); // only the second loop sleeps
}

TEST_F(ProviderTest, AfterLogoutBeginsAnswersToEarlierRequestsAreDropped)
{
    store.token = QStringLiteral("session-token");
    ASSERT_TRUE(logIn()->value);
    api.hold = true;
    time.advanceSeconds(720);
    ASSERT_EQ(api.held.size(), 1u);
    // Log-out completes while the refresh request is still held.
    ASSERT_TRUE(start(asUnit(provider.logout()))->done);

    // A token of the old session arrives once sign-out is over: it is not handed over.
    api.held[0].resolve(QStringLiteral("late-token"));
    EXPECT_TRUE(callbacks.calls.empty());
    EXPECT_FALSE(provider.isRefreshing());
    EXPECT_EQ(time.pendingCount(), 0u);

    // A log-in waiting for its token when the log-out begins fails and starts no refresh.
    store.token = QStringLiteral("session-token");
    const auto login = logIn();
    // held[1] is this log-in's token request.
    ASSERT_EQ(api.held.size(), 2u);
    const auto logout = start(asUnit(provider.logout()));
    ASSERT_TRUE(logout->done);
    api.held[1].resolve(QStringLiteral("late-login-token"));
    ASSERT_TRUE(login->done);
    // The late token is dropped and the log-in reports noSession.
    EXPECT_EQ(errorAs<AuthError>(login->error), AuthError::noSession());
    EXPECT_FALSE(provider.isRefreshing());
    EXPECT_EQ(time.pendingCount(), 0u);

    // A rejection of the old session's request leaves the session saved since alone.
    store.token = QStringLiteral("old-session");
    const auto oldLogin = logIn();
    // held[2] is this log-in's request; resolving it completes the log-in.
    api.held[2].resolve(QStringLiteral("jwt"));
    ASSERT_TRUE(oldLogin->done);
    ASSERT_TRUE(oldLogin->value);
    time.advanceSeconds(720);
    // The refresh at 720 s adds held[3].
    ASSERT_EQ(api.held.size(), 4u);
    ASSERT_TRUE(start(asUnit(provider.logout()))->done);
    store.token = QStringLiteral("new-session"); // the user signs in again
    // A 401 for the old session arrives after log-out: the store keeps the newer session and no
    // callback runs.
    api.held[3].reject(AuthError(401, std::nullopt, QStringLiteral("gone")));
    EXPECT_EQ(store.token, QStringLiteral("new-session"));
    EXPECT_TRUE(callbacks.calls.empty());
}

namespace {

// Gives the token kind of an Authenticate message, or nullptr for any other message.
const char *authenticateKind(const protocol::ClientMessage &message)
{
    const auto *authenticate = std::get_if<protocol::Authenticate>(&message);
    if (!authenticate)
        return nullptr;
    return authenticate->tokenType == protocol::Authenticate::TokenType::user ? "User" : "None";
}

} // namespace

// On the wire: once signed out, the old session's refresh never authenticates the connection.
TEST(ProviderOnTheWire, SignOutDuringARefreshLeavesTheConnectionSignedOut)
{
    ScriptedServer server;
    VirtualTime time;
    // The provider's clock of its own: its 720 seconds pass without the connection going
    // quiet for as long.
    VirtualTime refreshTime;
    FakeAccountClient api;
    MemoryStore store;
    store.token = QStringLiteral("session-token");
    // The provider runs on refreshTime while the client runs on time, so each clock moves alone.
    BetterAuthProvider provider { api, store, refreshTime };
    ConvexClient::Options options;
    // Fixes the client's random value so that its randomized choices repeat from run to run.
    options.random = [] { return 0.5; };
    ConvexClient client(server.httpUrl(), provider, time, time, std::move(options));
    // Runs the timers due now, so the client starts connecting.
    time.runDue();
    ASSERT_TRUE(server.waitForMessages(1));
    ASSERT_TRUE(waitUntil([&] { return client.isConnected(); }));

    const auto login = start(client.login());
    ASSERT_TRUE(login->done && login->value->ok());
    api.hold = true;
    // The refresh's token request is held unanswered.
    refreshTime.advanceSeconds(720); // the refresh asks for a new identity token
    ASSERT_EQ(api.held.size(), 1u);
    const auto logout = start(asUnit(client.logout()));
    ASSERT_TRUE(logout->done);
    EXPECT_FALSE(store.token);
    EXPECT_FALSE(provider.isRefreshing());
    // The old session's token arrives after log-out has finished.
    api.held[0].resolve(QStringLiteral("jwt-of-the-old-session"));

    // Anything the late answer made the client send goes out before this subscription.
    JsonStream stream = client.subscribe(QStringLiteral("friends:list"), Json::object());
    const auto &connection = server.latest();
    // Waits until the subscription's ModifyQuerySet is the last message received.
    ASSERT_TRUE(waitUntil([&] {
        return !connection.received.empty()
            && std::holds_alternative<protocol::ModifyQuerySet>(connection.received.back());
    }));

    // Keeps only the Connect and Authenticate messages, in the order they arrived.
    std::vector<std::string> kinds;
    for (const auto &message : connection.received) {
        if (std::holds_alternative<protocol::Connect>(message))
            kinds.push_back("Connect");
        else if (const char *kind = authenticateKind(message))
            kinds.push_back(std::string("Authenticate(") + kind + ")");
    }
    // One user authentication from log-in and one clearing it at log-out; the late token added no
    // second user authentication.
    EXPECT_EQ(kinds,
        (std::vector<std::string> { "Connect", "Authenticate(User)", "Authenticate(None)" }));
    EXPECT_EQ(client.authState(), ConvexClient::AuthState::unauthenticated);
    EXPECT_FALSE(client.session().hasAuth());
}
