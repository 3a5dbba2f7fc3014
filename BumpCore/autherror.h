#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace zelko {

/// The one error of the account layer: a refused answer of the account service, or one of the
/// two fixed failures (`noSession`, `network`). A plain value; `userCopy` is what onboarding
/// shows for it.
class AuthError : public std::exception {
public:
    AuthError(int status, std::optional<QString> code, QString message);

    /// Not signed in (status 0, code "NO_SESSION").
    static AuthError noSession();
    /// The service could not be reached, or answered with something that is not HTTP
    /// (status 0, code "NETWORK").
    static AuthError network();

    /// The HTTP status of the refused answer; 0 for the fixed values; 200 when a successful
    /// answer lacked the session token.
    int status;
    /// The service's machine code, or the fixed code.
    std::optional<QString> code;
    /// The service's message, or a fixed text.
    QString message;
    /// The refused answer's `Retry-After` field as received, when it had one: how long the
    /// service asks to be left alone (see `retryAfterDelay`). Not part of equality.
    std::optional<QString> retryAfter;

    /// The short lower-case text for the user: a fixed text for the codes the application
    /// knows (matched exactly, letter case included), otherwise the message in lower case.
    QString userCopy() const;
    /// The error's description for generic error display: always `userCopy()`.
    QString errorDescription() const { return userCopy(); }
    /// `userCopy()` as UTF-8.
    const char *what() const noexcept override;

    /// Equal when status, code and message are all equal.
    friend bool operator==(const AuthError &a, const AuthError &b)
    {
        return a.status == b.status && a.code == b.code && a.message == b.message;
    }

private:
    mutable std::string m_what;
};

} // namespace zelko
