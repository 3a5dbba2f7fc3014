/*
 * Routes the account endpoints, checks each request body, and keeps users and sessions in the
 * store. Sign-up and sign-in check the request and query the store on the calling thread. They
 * then hand the password hash or verify step to the worker pool, and finish in a callback that
 * writes the session and replies. Only the SHA-256 of a session token is stored, so
 * `userForSession`, `identityToken` and `signOut` hash the bearer value before every lookup.
 */
#include "devserver/accountservice.h"

#include "devserver/identitytokens.h"
#include "devserver/logging.h"
#include "devserver/policy.h"
#include "devserver/secrets.h"
#include "devserver/store.h"
#include "devserver/workerpool.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace zelko::devserver {

namespace {

// Gives `created_at` values in milliseconds since 1970 from the injected clock, not the system
// clock.
double nowMs(const Clock &clock)
{
    return millisecondsSince1970(clock.now());
}

/// The string fields of a JSON object body; none when the body is no object or a wanted key
/// is missing or not a string.
std::optional<QJsonObject> readBody(const QByteArray &body)
{
    // Any syntax error, or a valid document whose top level is an array or scalar, gives no
    // object; field checks are left to `stringField`.
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::optional<QString> stringField(const QJsonObject &object, const char *key)
{
    // A missing key and a non-string value both give none, so `"email": 5` is refused like an
    // absent email.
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

/// Too many sign-ins and sign-ups wait for a password hash already. The application shows the
/// message (lower-cased) for a code it does not know.
HttpAnswer busy()
{
    return HttpAnswer::error(503, "TOO_MANY_SIGN_INS",
        QStringLiteral("The server is busy signing people in. Try again in a moment."));
}

std::optional<QString> bearer(const QByteArray &authorization)
{
    // Compared after lower-casing, so "Bearer x", "BEARER x" and "bearer x" all yield "x".
    static const QByteArray prefix = "bearer ";
    // The header must be longer than the prefix; "bearer   " gets past this check but is trimmed
    // to empty below and refused.
    if (authorization.size() <= prefix.size()
        || authorization.left(prefix.size()).toLower() != prefix)
        return std::nullopt;
    QString token = QString::fromLatin1(authorization.mid(prefix.size()).trimmed());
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

AccountService::AccountService(Store &store, PasswordHasher hasher, IdentityTokens &tokens,
    const Clock &clock, WorkerPool &workers)
    : m_store(store), m_hasher(hasher), m_tokens(tokens), m_clock(clock), m_workers(workers)
{
}

bool AccountService::isValidUsername(const QString &username)
{
    // \A and \z match only at the ends of the text; "$" would let a final line break through.
    static const QRegularExpression pattern(QStringLiteral(R"(\A[a-z0-9_.]{3,20}\z)"));
    return pattern.match(username).hasMatch();
}

void AccountService::handle(const QString &endpoint, const QByteArray &method,
    const QByteArray &authorization, const QByteArray &body, QObject *context, const Reply &reply)
{
    // The route is chosen by endpoint and method together, so a right endpoint with the wrong
    // method, such as GET on "sign-up/email", also falls through to 404.
    if (endpoint == QLatin1String("sign-up/email") && method == "POST")
        signUp(body, context, reply);
    else if (endpoint == QLatin1String("sign-in/username") && method == "POST")
        signIn(body, context, reply);
    else if (endpoint == QLatin1String("convex/token") && method == "GET")
        reply(identityToken(authorization));
    else if (endpoint == QLatin1String("sign-out") && method == "POST")
        reply(signOut(authorization));
    else
        reply(HttpAnswer::error(404, "NOT_FOUND", QStringLiteral("no such endpoint")));
}

void AccountService::signUp(const QByteArray &body, QObject *context, const Reply &reply)
{
    const auto object = readBody(body);
    if (!object)
        return reply(validation(QStringLiteral("the body must be a JSON object")));
    const auto email = stringField(*object, "email");
    const auto password = stringField(*object, "password");
    const auto rawUsername = stringField(*object, "username");
    const auto name = stringField(*object, "name");
    if (!email || !password || !rawUsername || !name)
        return reply(
            validation(QStringLiteral("email, password, username and name are required texts")));

    const QString normalizedEmail = email->trimmed().toLower();
    // The application words INVALID_EMAIL as "that email doesn't look right".
    if (!isValidEmail(normalizedEmail))
        return reply(HttpAnswer::error(400, "INVALID_EMAIL", QStringLiteral("Invalid email")));
    // `size()` counts UTF-16 code units, not characters, so a character outside the BMP counts
    // twice against both password limits.
    if (password->size() < Limits::minPassword)
        return reply(
            HttpAnswer::error(400, "PASSWORD_TOO_SHORT", QStringLiteral("Password too short")));
    if (password->size() > Limits::maxPassword)
        return reply(
            HttpAnswer::error(400, "PASSWORD_TOO_LONG", QStringLiteral("Password too long")));
    // Usernames are kept in lower case, so sign-in finds "River7" as "river7".
    const QString username = rawUsername->toLower();
    // The pattern admits no upper case, so it must run after lower-casing or "River7" would be
    // refused.
    if (!isValidUsername(username))
        return reply(
            HttpAnswer::error(400, "INVALID_USERNAME", QStringLiteral("Username is invalid")));
    if (name->size() > Limits::maxDisplayName)
        return reply(validation(QStringLiteral("Name is too long")));
    // Checked here before hashing so that a taken name costs no hash, and checked again in
    // `finishSignUp`.
    if (auto taken = takenError(username, normalizedEmail))
        return reply(*taken);

    // `run` returns false when it will not take the job, and then neither lambda runs; the hasher
    // and password are captured by value because the hash runs on a worker after this frame has
    // returned.
    const bool started = m_workers.run(
        context, [hasher = m_hasher, password = *password] { return hasher.hash(password); },
        [this, normalizedEmail, username, name = *name, reply](const QString &hash) {
            try {
                // `finishSignUp` touches the store and can throw; an escaped exception would
                // otherwise leave the client with no answer.
                reply(finishSignUp(normalizedEmail, username, name, hash));
            } catch (const std::exception &e) {
                qCWarning(lcDevServer, "a sign-up failed: %s", e.what());
                reply(HttpAnswer::error(500, "INTERNAL_ERROR", QStringLiteral("internal error")));
            }
        });
    if (!started)
        reply(busy());
}

std::optional<HttpAnswer> AccountService::takenError(const QString &username, const QString &email)
{
    // The username is checked first, so a body whose username and email are both taken gets the
    // 400 username error, not the 422.
    if (m_store.scalar(QStringLiteral("SELECT 1 FROM users WHERE username = ?"), { username })
            .isValid())
        return HttpAnswer::error(400, "USERNAME_IS_ALREADY_TAKEN",
            QStringLiteral("Username is already taken. Please try another."));
    if (m_store.scalar(QStringLiteral("SELECT 1 FROM users WHERE email = ?"), { email }).isValid())
        return HttpAnswer::error(422, "USER_ALREADY_EXISTS_USE_ANOTHER_EMAIL",
            QStringLiteral("User already exists. Use another email."));
    return std::nullopt;
}

HttpAnswer AccountService::finishSignUp(
    const QString &email, const QString &username, const QString &name, const QString &hash)
{
    // Another sign-up may have taken the name or the address while the password was hashed.
    if (auto taken = takenError(username, email))
        return *taken;
    // The transaction spans the user insert and the session insert; `commit` runs only after
    // `startSession` returns, so if either insert throws, `commit` is not called.
    const QString id = Secrets::randomId();
    Store::Transaction transaction(m_store);
    m_store.run(
        QStringLiteral(
            "INSERT INTO users (id, email, username, display_name, password_hash, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?)"),
        { id, email, username, name, hash, nowMs(m_clock) });
    HttpAnswer answer = startSession(id);
    transaction.commit();
    qCInfo(lcDevServer) << "signed up" << username;
    return answer;
}

void AccountService::signIn(const QByteArray &body, QObject *context, const Reply &reply)
{
    const auto object = readBody(body);
    if (!object)
        return reply(validation(QStringLiteral("the body must be a JSON object")));
    const auto username = stringField(*object, "username");
    const auto password = stringField(*object, "password");
    if (!username || !password)
        return reply(validation(QStringLiteral("username and password are required texts")));

    // An unknown username and a wrong password both get the same 401 from `refused`.
    QSqlQuery row
        = m_store.run(QStringLiteral("SELECT id, password_hash FROM users WHERE username = ?"),
            { username->toLower() });
    const auto refused = [] {
        return HttpAnswer::error(
            401, "INVALID_USERNAME_OR_PASSWORD", QStringLiteral("Invalid username or password"));
    };
    if (!row.next())
        return reply(refused());
    // The id and stored hash are read here on the calling thread and passed into the lambdas by
    // value, since the query object does not outlive this call.
    const QString id = row.value(0).toString();
    const bool started = m_workers.run(
        context,
        [password = *password, stored = row.value(1).toString()] {
            // Runs on a worker and only compares; the answer and session are made back on this
            // thread in the completion lambda.
            return PasswordHasher::verify(password, stored);
        },
        [this, id, refused, reply](bool matches) {
            try {
                reply(matches ? startSession(id) : refused());
            } catch (const std::exception &e) {
                qCWarning(lcDevServer, "a sign-in failed: %s", e.what());
                reply(HttpAnswer::error(500, "INTERNAL_ERROR", QStringLiteral("internal error")));
            }
        });
    // When the pool declines the job, the client gets 503 and nothing is verified.
    if (!started)
        reply(busy());
}

HttpAnswer AccountService::startSession(const QString &userId)
{
    // The plain token goes only to the client in `set-auth-token`; the store keeps its hash, so a
    // later lookup must hash the presented value the same way.
    const QString token = Secrets::randomToken();
    m_store.run(
        QStringLiteral("INSERT INTO sessions (token_hash, user_id, created_at) VALUES (?, ?, ?)"),
        { Secrets::tokenHash(token), userId, nowMs(m_clock) });
    // The user's fields are read back from the store so that sign-up and sign-in return the same
    // `user` body.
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
    // A token that was never issued, or was deleted by sign-out, finds no row and gives none.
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
    // A missing or malformed header skips the store lookup; both that case and an unknown session
    // end in the same 401.
    const auto user = token ? userForSession(*token) : std::nullopt;
    if (!user)
        return HttpAnswer::error(401, "UNAUTHORIZED", QStringLiteral("Unauthorized"));
    // The identity token is issued for the user id found through the session, not for anything in
    // the request.
    const QJsonObject body { { QStringLiteral("token"), m_tokens.issue(*user) } };
    return HttpAnswer::json(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

HttpAnswer AccountService::signOut(const QByteArray &authorization)
{
    // The session row is deleted only when a bearer token can be parsed; a missing header or an
    // unknown token still gets the success body below.
    if (const auto token = bearer(authorization))
        m_store.run(QStringLiteral("DELETE FROM sessions WHERE token_hash = ?"),
            { Secrets::tokenHash(*token) });
    return HttpAnswer::json(QByteArrayLiteral("{\"success\":true}"));
}

} // namespace zelko::devserver
