/*
 * Talks to the account service over HTTP. Each public call builds a request under `api/auth/`,
 * starts the exchange through `sendHttp`, and hands the pending future to the static `perform`.
 * `perform` turns the answer into an `Answer` or throws an `AuthError`. Sign-up and sign-in then
 * read the session token from the `set-auth-token` header, while `jwt` decodes the identity token
 * from the JSON body. Once the manager is gone, new calls fail as a cancelled exchange, which
 * `perform` reports as a network error.
 */
#include "BumpCore/betterauthapi.h"

#include "BumpCore/accountlogging.h"
#include "BumpCore/autherror.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

namespace zelko {

namespace {

/// The error body every endpoint may answer with. A key that is absent or null is absent; a
/// key of another type makes the whole body unusable.
struct Failure {
    std::optional<QString> code;
    std::optional<QString> message;

    static Failure fromJson(const Json &json)
    {
        const JsonObjectReader r(json);
        return {r.optional<QString>("code"), r.optional<QString>("message")};
    }
};

/// The identity-token answer.
struct TokenBody {
    QString token;

    static TokenBody fromJson(const Json &json)
    {
        return {JsonObjectReader(json).required<QString>("token")};
    }
};

// This is compared against names that `perform` has already lower-cased, so the service may send
// the header in any letter case.
const QByteArray kSessionHeader = QByteArrayLiteral("set-auth-token");

Future<HttpResponse> failedExchange()
{
    Promise<HttpResponse> promise;
    promise.reject(URLError(URLError::Code::cancelled, QNetworkReply::OperationCanceledError));
    return promise.future();
}

} // namespace

BetterAuthAPI::BetterAuthAPI(QUrl siteURL, Scheduler &scheduler, QNetworkAccessManager *manager)
    : m_siteURL(std::move(siteURL)), m_scheduler(scheduler), m_manager(manager)
{
    // When no manager is passed, the owned one lives as long as the client. The `QPointer` goes
    // null if a passed manager is destroyed first.
    if (!m_manager) {
        m_ownManager = std::make_unique<QNetworkAccessManager>();
        m_manager = m_ownManager.get();
    }
}

BetterAuthAPI::~BetterAuthAPI() = default;

QNetworkRequest BetterAuthAPI::request(const QString &path,
                                       const std::optional<QString> &bearer) const
{
    // Endpoint paths are appended as path components: exactly one slash after the base.
    QUrl url = m_siteURL;
    // For a site path "/app" this gives "/app/api/auth/sign-in/username". A path of "/app/" gives
    // the same, with no doubled slash, and an empty path gives "/api/auth/sign-in/username".
    QString fullPath = url.path(QUrl::FullyEncoded);
    if (!fullPath.endsWith(QLatin1Char('/')))
        fullPath += QLatin1Char('/');
    fullPath += QStringLiteral("api/auth/") + path;
    url.setPath(fullPath, QUrl::TolerantMode);

    QNetworkRequest request(url);
    // A bearer is sent only when one is given; sign-up and sign-in pass none.
    if (bearer)
        request.setRawHeader(QByteArrayLiteral("authorization"),
                             QByteArrayLiteral("Bearer ") + bearer->toUtf8());
    return request;
}

Future<HttpResponse> BetterAuthAPI::post(const QString &path,
                                         const std::map<QString, QString> &body,
                                         const std::optional<QString> &bearer)
{
    if (!m_manager)
        return failedExchange();
    QJsonObject object;
    // Every body value is a JSON string; the empty map that sign-out sends gives {}.
    for (const auto &[key, value] : body)
        object.insert(key, value);
    QNetworkRequest req = request(path, bearer);
    req.setRawHeader(QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json"));
    return sendHttp(*m_manager, m_scheduler, req, QByteArrayLiteral("POST"),
        QJsonDocument(object).toJson(QJsonDocument::Compact));
}

Future<HttpResponse> BetterAuthAPI::get(const QString &path, const std::optional<QString> &bearer)
{
    if (!m_manager)
        return failedExchange();
    return sendHttp(*m_manager, m_scheduler, request(path, bearer), QByteArrayLiteral("GET"), {});
}

QCoro::Task<BetterAuthAPI::Answer> BetterAuthAPI::perform(Future<HttpResponse> sent)
{
    HttpResponse response;
    try {
        response = co_await sent;
    } catch (const URLError &error) {
        // What went wrong on the way is of no use to the caller: it is "no connection".
        qCInfo(lcAccount) << "account request failed:" << codeName(error.code());
        throw AuthError::network();
    }

    Answer answer;
    for (const auto &[name, value] : std::as_const(response.headers))
        answer.headers.insert(name.toLower(), value); // a later field of the same name wins
    // Any status outside 200 to 299 is refused below.
    if (response.status >= 200 && response.status <= 299) {
        answer.body = std::move(response.body);
        co_return answer;
    }

    // For example, a 503 with an HTML body ends as status 503, no code and the message "request
    // failed (503)".
    const QString fallback = QStringLiteral("request failed (%1)").arg(response.status);
    AuthError error(response.status, std::nullopt, fallback);
    const auto retryAfter = answer.headers.constFind(QByteArrayLiteral("retry-after"));
    // The value is kept as raw text, read as Latin-1.
    if (retryAfter != answer.headers.cend())
        error.retryAfter = QString::fromLatin1(retryAfter.value());
    try {
        const auto failure = decodeJsonBody<Failure>(response.body);
        error.code = failure.code;
        // An error body with a code but no message keeps the fallback text, so `userCopy` still
        // has something to show when the code is not in its table.
        error.message = failure.message.value_or(fallback);
    } catch (const DecodingError &) {
        // Not the service's error body (HTML from a proxy, an empty answer): status only.
    }
    qCInfo(lcAccount) << "account request refused with status" << error.status
                      << "code" << error.code.value_or(QString());
    throw error;
}

QString BetterAuthAPI::sessionToken(const Answer &answer)
{
    const auto it = answer.headers.constFind(kSessionHeader);
    // A 2xx answer without the header is treated as a refusal with status 200.
    if (it == answer.headers.cend())
        throw AuthError(200, std::nullopt, QStringLiteral("no session returned"));
    return QString::fromLatin1(it.value());
}

QCoro::Task<QString> BetterAuthAPI::signUp(QString email, QString password, QString username,
                                           QString displayName)
{
    // The display name goes out under the key "name".
    auto sent = post(QStringLiteral("sign-up/email"),
                     {{QStringLiteral("email"), email},
                      {QStringLiteral("password"), password},
                      {QStringLiteral("username"), username},
                      {QStringLiteral("name"), displayName}},
                     std::nullopt);
    const Answer answer = co_await perform(std::move(sent));
    co_return sessionToken(answer);
}

QCoro::Task<QString> BetterAuthAPI::signIn(QString username, QString password)
{
    auto sent = post(QStringLiteral("sign-in/username"),
                     {{QStringLiteral("username"), username},
                      {QStringLiteral("password"), password}},
                     std::nullopt);
    const Answer answer = co_await perform(std::move(sent));
    co_return sessionToken(answer);
}

QCoro::Task<QString> BetterAuthAPI::jwt(QString session)
{
    // The session is sent as the bearer on a GET with no body.
    auto sent = get(QStringLiteral("convex/token"), session);
    const Answer answer = co_await perform(std::move(sent));
    // A 2xx body that is not an object with a string token throws `DecodingError`, not
    // `AuthError`.
    co_return decodeJsonBody<TokenBody>(answer.body).token;
}

QCoro::Task<> BetterAuthAPI::signOut(QString session)
{
    try {
        // `post` sits inside the try as well, so nothing from building or sending the request
        // reaches the caller.
        auto sent = post(QStringLiteral("sign-out"), {}, session);
        co_await perform(std::move(sent));
    } catch (...) {
        // Signing out never fails for the caller: the local session is dropped regardless.
    }
}

} // namespace zelko
