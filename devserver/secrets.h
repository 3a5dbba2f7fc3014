#pragma once

#include <QByteArray>
#include <QString>

namespace zelko::devserver {

/// Random values and one-way hashes for the server's secrets: session tokens, upload tokens,
/// ids. Everything random comes from the system's cryptographic source.
namespace Secrets {

/// `bytes` random bytes from the system's cryptographic generator.
QByteArray randomBytes(int bytes);
/// A random token of 32 bytes (256 bits) in URL-safe base64 without padding.
QString randomToken();
/// A random id: 16 bytes as 32 lower-case hex digits.
QString randomId();
/// SHA-256 of a token, as hex: what is stored in place of the token itself.
QString tokenHash(const QString &token);
/// True when `text` is exactly 32 lower-case hex digits (the form of `randomId`).
bool isId(const QString &text);
/// Compares two secrets in time independent of where the first difference lies.
bool sameBytes(const QByteArray &a, const QByteArray &b);

} // namespace Secrets
} // namespace zelko::devserver
