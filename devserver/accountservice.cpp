#include "devserver/accountservice.h"

#include "devserver/identitytokens.h"
#include "devserver/logging.h"
#include "devserver/policy.h"
#include "devserver/secrets.h"
#include "devserver/store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace zelko::devserver {

namespace {

double nowMs(const Clock &clock)
{
    return millisecondsSince1970(clock.now());
}

/// The string fields of a JSON object body; none when the body is no object or a wanted key
/// is missing or not a string.
std::optional<QJsonObject> readBody(const QByteArray &body)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::optional<QString> stringField(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

bool isValidEmail(const QString &email)
{
    static const QRegularExpression pattern(QStringLiteral(R"(\A[^\s@]+@[^\s@.]+(\.[^\s@.]+)+\z)"));
    return email.size() <= 254 && pattern.match(email).hasMatch();
}

HttpAnswer validation(const QString &message)
{
    return HttpAnswer::error(400, "VALIDATION_ERROR", message);
}

std::optional<QString> bearer(const QByteArray &authorization)
{
    static const QByteArray prefix = "bearer ";
    if (authorization.size() <= prefix.size()
        || authorization.left(prefix.size()).toLower() != prefix)
        return std::nullopt;
    const QString token = QString::fromLatin1(authorization.mid(prefix.size()).trimmed());
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

QJsonObject userJson(
    const QString &id, const QString &email, const QString &username, const QString &name)
{
    return { { QStringLiteral("id"), id }, { QStringLiteral("email"), email },
        { QStringLiteral("username"), username }, { QStringLiteral("name"), name } };
}

} // namespace

AccountService::AccountService(
    Store &store, PasswordHasher hasher, IdentityTokens &tokens, const Clock &clock)
    : m_store(store), m_hasher(hasher), m_tokens(tokens), m_clock(clock)
{
}

bool AccountService::isValidUsername(const QString &username)
{
    // \A and \z match only at the ends of the text; "$" would let a final line break through.
    static const QRegularExpression pattern(QStringLiteral(R"(\A[a-z0-9_.]{3,20}\z)"));
    return pattern.match(username).hasMatch();
}

HttpAnswer AccountService::handle(const QString &endpoint, const QByteArray &method,
    const QByteArray &authorization, const QByteArray &body)
{
    if (endpoint == QLatin1String("sign-up/email") && method == "POST")
        return signUp(body);
    if (endpoint == QLatin1String("sign-in/username") && method == "POST")
        return signIn(body);
    if (endpoint == QLatin1String("convex/token") && method == "GET")
        return identityToken(authorization);
    if (endpoint == QLatin1String("sign-out") && method == "POST")
        return signOut(authorization);
    return HttpAnswer::error(404, "NOT_FOUND", QStringLiteral("no such endpoint"));
}

HttpAnswer AccountService::signUp(const QByteArray &body)
{
    const auto object = readBody(body);
    if (!object)
        return validation(QStringLiteral("the body must be a JSON object"));
    const auto email = stringField(*object, "email");
    const auto password = stringField(*object, "password");
    const auto rawUsername = stringField(*object, "username");
    const auto name = stringField(*object, "name");
    if (!email || !password || !rawUsername || !name)
        return validation(QStringLiteral("email, password, username and name are required texts"));

    const QString normalizedEmail = email->trimmed().toLower();
    // The application words INVALID_EMAIL as "that email doesn't look right".
    if (!isValidEmail(normalizedEmail))
        return HttpAnswer::error(400, "INVALID_EMAIL", QStringLiteral("Invalid email"));
    if (password->size() < Limits::minPassword)
        return HttpAnswer::error(400, "PASSWORD_TOO_SHORT", QStringLiteral("Password too short"));
    if (password->size() > Limits::maxPassword)
        return HttpAnswer::error(400, "PASSWORD_TOO_LONG", QStringLiteral("Password too long"));
    // Usernames are kept in lower case, so sign-in finds "River7" as "river7".
    const QString username = rawUsername->toLower();
    if (!isValidUsername(username))
        return HttpAnswer::error(400, "INVALID_USERNAME", QStringLiteral("Username is invalid"));
    if (name->size() > Limits::maxDisplayName)
        return validation(QStringLiteral("Name is too long"));

    if (m_store.scalar(QStringLiteral("SELECT 1 FROM users WHERE username = ?"), { username })
            .isValid())
        return HttpAnswer::error(400, "USERNAME_IS_ALREADY_TAKEN",
            QStringLiteral("Username is already taken. Please try another."));
    if (m_store.scalar(QStringLiteral("SELECT 1 FROM users WHERE email = ?"), { normalizedEmail })
            .isValid())
        return HttpAnswer::error(422, "USER_ALREADY_EXISTS_USE_ANOTHER_EMAIL",
            QStringLiteral("User already exists. Use another email."));

    const QString id = Secrets::randomId();
    const QString hash = m_hasher.hash(*password);
    Store::Transaction transaction(m_store);
    m_store.run(
        QStringLiteral(
            "INSERT INTO users (id, email, username, display_name, password_hash, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?)"),
        { id, normalizedEmail, username, *name, hash, nowMs(m_clock) });
    HttpAnswer answer = startSession(id);
    transaction.commit();
    qCInfo(lcDevServer) << "signed up" << username;
    return answer;
}

HttpAnswer AccountService::signIn(const QByteArray &body)
{
    const auto object = readBody(body);
    if (!object)
        return validation(QStringLiteral("the body must be a JSON object"));
    const auto username = stringField(*object, "username");
    const auto password = stringField(*object, "password");
    if (!username || !password)
        return validation(QStringLiteral("username and password are required texts"));

    QSqlQuery row
        = m_store.run(QStringLiteral("SELECT id, password_hash FROM users WHERE username = ?"),
            { username->toLower() });
    if (!row.next() || !PasswordHasher::verify(*password, row.value(1).toString()))
        return HttpAnswer::error(
            401, "INVALID_USERNAME_OR_PASSWORD", QStringLiteral("Invalid username or password"));
    const QString id = row.value(0).toString();
    return startSession(id);
}

HttpAnswer AccountService::startSession(const QString &userId)
{
    const QString token = Secrets::randomToken();
    m_store.run(
        QStringLiteral("INSERT INTO sessions (token_hash, user_id, created_at) VALUES (?, ?, ?)"),
        { Secrets::tokenHash(token), userId, nowMs(m_clock) });
    QSqlQuery user = m_store.run(
        QStringLiteral("SELECT email, username, display_name FROM users WHERE id = ?"), { userId });
    user.next();
    const QJsonObject body { { QStringLiteral("user"),
        userJson(userId, user.value(0).toString(), user.value(1).toString(),
            user.value(2).toString()) } };
    HttpAnswer answer = HttpAnswer::json(QJsonDocument(body).toJson(QJsonDocument::Compact));
    answer.headers.append({ QByteArrayLiteral("set-auth-token"), token.toLatin1() });
    return answer;
}

std::optional<QString> AccountService::userForSession(const QString &sessionToken)
{
    const QVariant user
        = m_store.scalar(QStringLiteral("SELECT user_id FROM sessions WHERE token_hash = ?"),
            { Secrets::tokenHash(sessionToken) });
    if (!user.isValid())
        return std::nullopt;
    return user.toString();
}

HttpAnswer AccountService::identityToken(const QByteArray &authorization)
{
    const auto token = bearer(authorization);
    const auto user = token ? userForSession(*token) : std::nullopt;
    if (!user)
        return HttpAnswer::error(401, "UNAUTHORIZED", QStringLiteral("Unauthorized"));
    const QJsonObject body { { QStringLiteral("token"), m_tokens.issue(*user) } };
    return HttpAnswer::json(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

HttpAnswer AccountService::signOut(const QByteArray &authorization)
{
    if (const auto token = bearer(authorization))
        m_store.run(QStringLiteral("DELETE FROM sessions WHERE token_hash = ?"),
            { Secrets::tokenHash(*token) });
    return HttpAnswer::json(QByteArrayLiteral("{\"success\":true}"));
}

} // namespace zelko::devserver
