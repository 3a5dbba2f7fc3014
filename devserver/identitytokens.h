#pragma once

#include "platform/clock.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace zelko::devserver {

class Store;

/// Why an identity token was refused; `text()` is what the client is told.
enum class TokenProblem { malformed, badSignature, expired };
QString tokenProblemText(TokenProblem problem);

/// Signed identity tokens (JWT, HS256) for the real-time connection. The signing key is made
/// at random the first time a data folder is used and kept in its database, so tokens stay
/// valid across restarts and no key is built into the program.
class IdentityTokens {
public:
    IdentityTokens(Store &store, const Clock &clock, Duration lifetime);

    /// A token for `userId`: claims iss, sub, aud, iat and exp (`lifetime` ahead).
    QString issue(const QString &userId) const;

    struct Verified {
        std::optional<QString> userId;
        TokenProblem problem = TokenProblem::malformed;
    };
    /// The `sub` of a well-formed, correctly signed, unexpired token; otherwise the problem.
    Verified verify(const QString &token) const;

private:
    QByteArray sign(const QByteArray &signingInput) const;

    const Clock &m_clock;
    Duration m_lifetime;
    QByteArray m_key;
};

} // namespace zelko::devserver
