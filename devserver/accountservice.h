#pragma once

#include "devserver/httpanswer.h"
#include "devserver/passwordhasher.h"
#include "platform/clock.h"

#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace zelko::devserver {

class IdentityTokens;
class Store;
class WorkerPool;

/// The account service under `api/auth/`: sign-up by e-mail, sign-in by username, the identity
/// token for the real-time connection and sign-out, with the error codes and statuses that the
/// account client knows. Sessions are random 256-bit tokens handed out in `set-auth-token`;
/// only their SHA-256 is stored. Passwords are hashed on `workers`, off the event loop.
class AccountService {
public:
    /// Receives the answer to a request.
    using Reply = std::function<void(const HttpAnswer &)>;

    AccountService(Store &store, PasswordHasher hasher, IdentityTokens &tokens, const Clock &clock,
        WorkerPool &workers);

    /// Answers one request through `reply`: at once, or on this thread once its password has
    /// been hashed; then never when `context` (the client's connection) is destroyed before,
    /// and a hash that has not started by then is not made at all.
    /// `endpoint` is the path below `api/auth/` ("sign-in/username"); `authorization` the raw
    /// header value, empty when absent.
    void handle(const QString &endpoint, const QByteArray &method, const QByteArray &authorization,
        const QByteArray &body, QObject *context, const Reply &reply);

    /// The user of a live session token, if any.
    std::optional<QString> userForSession(const QString &sessionToken);

    /// The rule for usernames: 3 to 20 of a-z, 0-9, "_" and ".".
    static bool isValidUsername(const QString &username);

private:
    void signUp(const QByteArray &body, QObject *context, const Reply &reply);
    void signIn(const QByteArray &body, QObject *context, const Reply &reply);
    HttpAnswer finishSignUp(
        const QString &email, const QString &username, const QString &name, const QString &hash);
    std::optional<HttpAnswer> takenError(const QString &username, const QString &email);
    HttpAnswer identityToken(const QByteArray &authorization);
    HttpAnswer signOut(const QByteArray &authorization);
    HttpAnswer startSession(const QString &userId);

    Store &m_store;
    PasswordHasher m_hasher;
    IdentityTokens &m_tokens;
    const Clock &m_clock;
    WorkerPool &m_workers;
};

} // namespace zelko::devserver
