/*
 * Random values, ids and token hashes come from here: isId accepts exactly the 32-character
 * lower-case hex form that randomId produces, and sameBytes compares secrets without stopping at
 * the first difference.
 */
#include "devserver/secrets.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <vector>

namespace zelko::devserver::Secrets {

QByteArray randomBytes(int bytes)
{
    // Rounds up to whole 32-bit words: 5 bytes fill 2 words (8 bytes), and only the first 5 are
    // kept; 0 gives an empty array.
    std::vector<quint32> words(std::size_t(bytes + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    return QByteArray(reinterpret_cast<const char *>(words.data()), bytes);
}

QString randomToken()
{
    return QString::fromLatin1(
        randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomId()
{
    return QString::fromLatin1(randomBytes(16).toHex());
}

QString tokenHash(const QString &token)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool isId(const QString &text)
{
    if (text.size() != 32)
        return false;
    for (QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    // Every byte pair is folded into one value with no early exit; only a length mismatch returns
    // early.
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace zelko::devserver::Secrets
