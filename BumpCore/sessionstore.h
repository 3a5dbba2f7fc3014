#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace zelko {

/// A session store could not keep the token. `domain` names where the status comes from (the
/// Secret Service's error domain, or "file"); `status` is that domain's code.
class SessionStoreError : public std::runtime_error {
public:
    /// Why the token could not be kept, as far as the caller must tell cases apart.
    enum class Cause {
        /// The store refused or failed (a locked keychain, a full disk, …).
        failed,
        /// There is no keychain at all: no Secret Service answers on the session bus, and none
        /// can be started there.
        noKeychain,
    };

    SessionStoreError(QString domain, int status, QString detail, Cause cause = Cause::failed);

    QString domain() const { return m_domain; }
    int status() const { return m_status; }
    QString detail() const { return m_detail; }
    Cause cause() const { return m_cause; }

private:
    QString m_domain;
    int m_status;
    QString m_detail;
    Cause m_cause;
};

/// Where the user's long-lived session token is kept between runs. Nothing is cached in
/// memory: every `load()` reads the store again.
class SessionStore {
public:
    virtual ~SessionStore() = default;

    /// The stored token; none when there is none or it cannot be read.
    virtual std::optional<QString> load() = 0;
    /// Stores `token`, replacing any earlier one; throws `SessionStoreError`.
    virtual void save(const QString &token) = 0;
    /// Removes the token; removing a token that is not there is not an error.
    virtual void clear() = 0;
};

} // namespace zelko
