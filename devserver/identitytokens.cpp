/*
 * Issues and checks HS256 JSON Web Tokens with a key kept in the store's meta table. The
 * constructor loads that key, or makes and saves a new one, so it runs before issue or verify can
 * sign. issue joins the base64url header and claims with a dot and appends their HMAC; verify
 * undoes these steps and checks the signature before it trusts any claim.
 */
#include "devserver/identitytokens.h"

#include "devserver/secrets.h"
#include "devserver/store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

#include <chrono>

namespace zelko::devserver {

namespace {

constexpr auto issuer = "zelko-devserver";
constexpr auto audience = "zelko";
// URL-safe base64 without '=' padding, as JWT segments use; verify decodes with the same flags.
constexpr auto b64url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

qint64 unixSeconds(WallTime t)
{
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

} // namespace

QString tokenProblemText(TokenProblem problem)
{
    switch (problem) {
    case TokenProblem::malformed:
        return QStringLiteral("Could not parse the identity token");
    case TokenProblem::badSignature:
        return QStringLiteral("Could not verify the identity token signature");
    case TokenProblem::expired:
        return QStringLiteral("Token expired");
    }
    return {};
}

IdentityTokens::IdentityTokens(Store &store, const Clock &clock, Duration lifetime)
    : m_clock(clock), m_lifetime(lifetime)
{
    const QString name = QStringLiteral("jwt_signing_key");
    const QVariant stored
        = store.scalar(QStringLiteral("SELECT value FROM meta WHERE key = ?"), { name });
    if (stored.isValid()) {
        m_key = QByteArray::fromBase64(stored.toString().toLatin1());
    }
    // A key that is absent, undecodable or under 32 bytes is replaced and written back, so the
    // next start reads this same key.
    if (m_key.size() < 32) {
        m_key = Secrets::randomBytes(32);
        store.run(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)"),
            { name, QString::fromLatin1(m_key.toBase64()) });
    }
}

QByteArray IdentityTokens::sign(const QByteArray &signingInput) const
{
    return QMessageAuthenticationCode::hash(signingInput, m_key, QCryptographicHash::Sha256);
}

QString IdentityTokens::issue(const QString &userId) const
{
    const qint64 now = unixSeconds(m_clock.now());
    const QJsonObject header { { QStringLiteral("alg"), QStringLiteral("HS256") },
        { QStringLiteral("typ"), QStringLiteral("JWT") } };
    const QJsonObject claims {
        { QStringLiteral("iss"), QLatin1String(issuer) },
        { QStringLiteral("sub"), userId },
        { QStringLiteral("aud"), QLatin1String(audience) },
        { QStringLiteral("iat"), now },
        { QStringLiteral("exp"), now + qint64(toSeconds(m_lifetime)) },
    };
    // The signing input is the compact-JSON header and claims, each in base64url, joined by '.';
    // the token adds '.' and the signature over exactly these bytes.
    const QByteArray input = QJsonDocument(header).toJson(QJsonDocument::Compact).toBase64(b64url)
        + '.' + QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(b64url);
    return QString::fromLatin1(input + '.' + sign(input).toBase64(b64url));
}

IdentityTokens::Verified IdentityTokens::verify(const QString &token) const
{
    const QByteArray raw = token.toLatin1();
    const QList<QByteArray> parts = raw.split('.');
    // A token over 4096 characters is refused before anything is decoded.
    if (token.size() > 4096 || parts.size() != 3)
        return { std::nullopt, TokenProblem::malformed };
    const auto header = QByteArray::fromBase64Encoding(
        parts[0], b64url | QByteArray::AbortOnBase64DecodingErrors);
    const auto claims = QByteArray::fromBase64Encoding(
        parts[1], b64url | QByteArray::AbortOnBase64DecodingErrors);
    const auto signature = QByteArray::fromBase64Encoding(
        parts[2], b64url | QByteArray::AbortOnBase64DecodingErrors);
    if (!header || !claims || !signature)
        return { std::nullopt, TokenProblem::malformed };
    const QJsonObject headerObject = QJsonDocument::fromJson(*header).object();
    // Only our own algorithm: a token naming another (or "none") is refused outright.
    if (headerObject.value(QStringLiteral("alg")).toString() != QLatin1String("HS256"))
        return { std::nullopt, TokenProblem::malformed };
    // The signature is recomputed over the segments as they were sent, not as re-encoded, and
    // compared with Secrets::sameBytes before the claims are parsed.
    if (!Secrets::sameBytes(sign(parts[0] + '.' + parts[1]), *signature))
        return { std::nullopt, TokenProblem::badSignature };
    const QJsonObject claimsObject = QJsonDocument::fromJson(*claims).object();
    const QString subject = claimsObject.value(QStringLiteral("sub")).toString();
    const QJsonValue exp = claimsObject.value(QStringLiteral("exp"));
    // exp must be a JSON number; a missing sub or a string exp counts as malformed.
    if (subject.isEmpty() || !exp.isDouble())
        return { std::nullopt, TokenProblem::malformed };
    // Expiry is inclusive: a token whose exp equals the current second has already expired.
    if (exp.toDouble() <= double(unixSeconds(m_clock.now())))
        return { std::nullopt, TokenProblem::expired };
    // The problem field means nothing when a userId is returned.
    return { subject, TokenProblem::malformed };
}

} // namespace zelko::devserver
