#pragma once

#include <QString>

namespace zelko::devserver {

/// Salted PBKDF2-HMAC-SHA256 password hashes, stored as
/// "pbkdf2-sha256$<rounds>$<salt base64>$<key base64>" so that the round count can rise later
/// without breaking stored accounts.
class PasswordHasher {
public:
    explicit PasswordHasher(int iterations) : m_iterations(iterations) { }

    /// A new hash of `password` with a fresh 16-byte salt.
    QString hash(const QString &password) const;
    /// True when `password` matches `stored`; false for any malformed stored text.
    static bool verify(const QString &password, const QString &stored);

private:
    int m_iterations;
};

} // namespace zelko::devserver
