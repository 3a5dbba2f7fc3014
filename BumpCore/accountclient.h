#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace zelko {

/// What the application asks of the account service. Failures are thrown as `AuthError`
/// (except where noted); every call stands alone and calls may overlap.
class AccountClient {
public:
    virtual ~AccountClient() = default;

    /// Creates an account and returns its new session token.
    virtual QCoro::Task<QString> signUp(QString email, QString password, QString username,
                                        QString displayName) = 0;
    /// Signs in and returns a session token.
    virtual QCoro::Task<QString> signIn(QString username, QString password) = 0;
    /// Trades a session token for a fresh, short-lived identity token. An answer without a
    /// token throws a `DecodingError` rather than an `AuthError`.
    virtual QCoro::Task<QString> jwt(QString session) = 0;
    /// Ends the session on the service. Never throws: the caller learns nothing of failures.
    virtual QCoro::Task<> signOut(QString session) = 0;
};

} // namespace zelko
