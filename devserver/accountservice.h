#pragma once

#include "devserver/httpanswer.h"
#include "devserver/passwordhasher.h"
#include "platform/clock.h"

#include <QString>

#include <optional>

namespace zelko::devserver {

class IdentityTokens;
class Store;

/// The account service under `api/auth/`: sign-up by e-mail, sign-in by username, the identity
/// token for the real-time connection and sign-out, with the error codes and statuses that the
/// account client knows. Sessions are random 256-bit tokens handed out in `set-auth-token`;
/// only their SHA-256 is stored.
class AccountService {
public:
    AccountService(Store &store, PasswordHasher hasher, IdentityTokens &tokens, const Clock &clock);

    /// Answers one request. `endpoint` is the path below `api/auth/` ("sign-in/username");
    /// `authorization` the raw header value, empty when absent.
    HttpAnswer handle(const QString &endpoint, const QByteArray &method,
        const QByteArray &authorization, const QByteArray &body);

    /// The user of a live session token, if any.
    std::optional<QString> userForSession(const QString &sessionToken);

    /// The rule for usernames: 3 to 20 of a-z, 0-9, "_" and ".".
    static bool isValidUsername(const QString &username);

private:
    HttpAnswer signUp(const QByteArray &body);
    HttpAnswer signIn(const QByteArray &body);
    HttpAnswer identityToken(const QByteArray &authorization);
    HttpAnswer signOut(const QByteArray &authorization);
    HttpAnswer startSession(const QString &userId);

    Store &m_store;
    PasswordHasher m_hasher;
    IdentityTokens &m_tokens;
    const Clock &m_clock;
};

} // namespace zelko::devserver
