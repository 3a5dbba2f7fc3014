#pragma once

#include "BumpCore/sessionstore.h"

namespace zelko {

/// Keeps the session token in the user's keychain: one Secret Service item identified by the
/// attributes `service` and `account` ("session"), holding the token's UTF-8 bytes. Saving
/// again replaces the item. A locked or unavailable keychain reads as no token, and makes
/// `save` throw a `SessionStoreError` carrying the Secret Service's error domain and code;
/// its cause is `noKeychain` when no Secret Service answers at all (none runs and none can be
/// started).
///
/// The calls are synchronous (the Secret Service may show its unlock prompt meanwhile).
class KeychainSessionStore final : public SessionStore {
public:
    /// `service` is the application's identifier, e.g. "com.quillmarsh.zelko".
    explicit KeychainSessionStore(QString service);

    QString service() const { return m_service; }
    QString account() const { return m_account; }

    std::optional<QString> load() override;
    void save(const QString &token) override;
    void clear() override;

private:
    QString m_service;
    QString m_account;
};

} // namespace zelko
