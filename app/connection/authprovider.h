#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zelko {

/// What a provider hands the real-time client after a successful log-in.
struct AuthSession {
    /// The account service's session token that was used.
    QString sessionToken;
    /// The identity token obtained with it.
    QString jwt;
    bool operator==(const AuthSession &) const = default;
};

/// Called by the provider with every refreshed identity token, or with none once the session
/// was rejected.
using TokenCallback = std::function<void(std::optional<QString>)>;

/// How the real-time client obtains identity tokens.
class AuthProvider {
public:
    virtual ~AuthProvider() = default;
    /// Logs in after the user has just signed in or up; throws on failure.
    virtual QCoro::Task<AuthSession> login(TokenCallback onToken) = 0;
    /// Ends the session; never throws.
    virtual QCoro::Task<> logout() = 0;
    /// Logs in from the stored session (at launch, and when the connection needs a fresh token).
    virtual QCoro::Task<AuthSession> restoreLogin(TokenCallback onToken) = 0;
    /// The identity token of a session.
    virtual QString idToken(const AuthSession &session) const = 0;
};

} // namespace zelko
