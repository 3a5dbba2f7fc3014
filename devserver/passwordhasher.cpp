/*
 * Builds and checks self-describing PBKDF2-HMAC-SHA256 hashes: hash writes its round count and
 * salt beside the 32-byte key, and verify reads them back from the stored text, so accounts hashed
 * with other round counts still verify.
 */
#include "devserver/passwordhasher.h"

#include "devserver/secrets.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QStringList>

namespace zelko::devserver {

namespace {

constexpr int keyLength = 32;
// Caps the round count taken from stored text, which bounds the work of one verify call.
constexpr int maxIterations = 10'000'000;

QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, password.toUtf8(), salt, iterations, keyLength);
}

} // namespace

QString PasswordHasher::hash(const QString &password) const
{
    const QByteArray salt = Secrets::randomBytes(16);
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(m_iterations)
        .arg(QString::fromLatin1(salt.toBase64()),
            QString::fromLatin1(derive(password, salt, m_iterations).toBase64()));
}

bool PasswordHasher::verify(const QString &password, const QString &stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256"))
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1 || iterations > maxIterations)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray key = QByteArray::fromBase64(parts[3].toLatin1());
    // An empty salt, or a key of any length but 32 bytes, is treated as malformed.
    if (salt.isEmpty() || key.size() != keyLength)
        return false;
    return Secrets::sameBytes(derive(password, salt, iterations), key);
}

} // namespace zelko::devserver
