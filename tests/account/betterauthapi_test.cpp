/*
 * Drives `BetterAuthAPI` against a local `HttpTestServer` and a `VirtualTime` clock. Each test
 * sets a canned reply, or a handler that holds requests, starts a call with `start`, waits for it
 * with `finish`, and then checks both the `Outcome` and the requests the server recorded. The
 * tests cover how refusals, bad bodies, transport failures and time-outs become `AuthError` or
 * `DecodingError`, and the method, path, headers and JSON body of each endpoint. They also cover
 * cookies, the Retry-After parser, and calls that outlive their client or drop it when they end.
 */
#include "BumpCore/autherror.h"
#include "BumpCore/betterauthapi.h"
#include "BumpCore/httpexchange.h"
#include "httptestserver.h"
#include "outcome.h"
#include "support/virtualtime.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>

#include <gtest/gtest.h>

using namespace zelko;
using namespace zelko::test;

namespace zelko {
// Lets gtest print AuthError values when an EXPECT_EQ fails; it sits in namespace zelko so
// argument-dependent lookup finds it.
std::ostream &operator<<(std::ostream &os, const AuthError &e)
{
    return os << "AuthError(" << e.status << ", "
              << e.code.value_or(QStringLiteral("<none>")).toStdString() << ", "
              << e.message.toStdString() << ")";
}
} // namespace zelko

namespace {

const QString kUser = QStringLiteral("ada");
const QString kPassword = QStringLiteral("correct horse");

class BetterAuthAPITest : public ::testing::Test {
protected:
    HttpTestServer server;
    VirtualTime time;
    // Declared after server and time because members are built in declaration order, and the
    // client needs server.url() and the clock.
    BetterAuthAPI api { server.url(), time };

    // Every fixture sign-in uses the same credentials, so tests can compare the posted body with
    // kUser and kPassword.
    std::shared_ptr<Outcome<QString>> signIn() { return start(api.signIn(kUser, kPassword)); }

    static QJsonObject jsonBody(const HttpTestServer::Request &request)
    {
        // A body that isn't a JSON object gives an empty object, which then fails the comparison
        // instead of crashing.
        return QJsonDocument::fromJson(request.body).object();
    }
};

} // namespace

TEST_F(BetterAuthAPITest, RefusedAnswersBecomeAuthErrors)
{
    struct Row {
        const char *what;
        HttpTestServer::Reply reply;
        AuthError expected;
        QString userCopy;
    };
    const QString wrong = QStringLiteral("Invalid username or password");
    // When the body has no text message (HTML, null, no message, an empty body, an array), the
    // message becomes "request failed (status)", and a code that isn't text is dropped; rows with
    // an empty userCopy skip the copy check.
    const std::vector<Row> rows {
        { "401 with code and message",
            jsonReply(401,
                R"({"code":"INVALID_USERNAME_OR_PASSWORD","message":"Invalid username or password"})"),
            AuthError(401, QStringLiteral("INVALID_USERNAME_OR_PASSWORD"), wrong),
            QStringLiteral("wrong @username or password") },
        { "422 with a message only", jsonReply(422, R"({"message":"Password Is Too Weak"})"),
            AuthError(422, std::nullopt, QStringLiteral("Password Is Too Weak")),
            QStringLiteral("password is too weak") },
        { "500 with HTML",
            { 500, { { "Content-Type", "text/html" } }, "<html><body>Bad Gateway</body></html>",
                {} },
            AuthError(500, std::nullopt, QStringLiteral("request failed (500)")),
            QStringLiteral("request failed (500)") },
        { "400 with a null message", jsonReply(400, R"({"code":"SOME_CODE","message":null})"),
            AuthError(400, QStringLiteral("SOME_CODE"), QStringLiteral("request failed (400)")),
            {} },
        { "400 with a numeric code", jsonReply(400, R"({"code":42,"message":"Nope"})"),
            AuthError(400, std::nullopt, QStringLiteral("request failed (400)")), {} },
        { "403 with a code and no message", jsonReply(403, R"({"code":"FORBIDDEN"})"),
            AuthError(403, QStringLiteral("FORBIDDEN"), QStringLiteral("request failed (403)")),
            {} },
        { "404 with an empty body", { 404, {}, {}, {} },
            AuthError(404, std::nullopt, QStringLiteral("request failed (404)")), {} },
        { "400 with a JSON array", jsonReply(400, R"(["INVALID_EMAIL"])"),
            AuthError(400, std::nullopt, QStringLiteral("request failed (400)")), {} },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        server.setReply(row.reply);
        const auto out = signIn();
        // ASSERT ends the test if the call never completed, so the outcome isn't read half-done.
        ASSERT_TRUE(finish(out));
        const auto error = out->errorAs<AuthError>();
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, row.expected) << error->status << " " << error->message.toStdString();
        if (!row.userCopy.isEmpty()) {
            EXPECT_EQ(error->userCopy(), row.userCopy);
        }
    }
    // One request per row shows that refusals are not retried; a pending count of zero shows that
    // each call's time-out went away with its answer.
    EXPECT_EQ(server.requests().size(), rows.size()) << "nothing is retried";
    EXPECT_EQ(time.pendingCount(), 0u) << "no time-out outlives its request";
}

TEST_F(BetterAuthAPITest, ARefusalCarriesItsRetryAfter)
{
    // Retry-After is kept as the raw header text; a refusal without the header leaves it as
    // nullopt.
    server.setReply(jsonReply(429, R"({"message":"slow down"})", { { "Retry-After", "120" } }));
    const auto busy = start(api.jwt(QStringLiteral("s")));
    ASSERT_TRUE(finish(busy));
    ASSERT_TRUE(busy->errorAs<AuthError>());
    EXPECT_EQ(busy->errorAs<AuthError>()->retryAfter, QStringLiteral("120"));

    server.setReply(jsonReply(503, R"({"message":"down"})"));
    const auto down = start(api.jwt(QStringLiteral("s")));
    ASSERT_TRUE(finish(down));
    ASSERT_TRUE(down->errorAs<AuthError>());
    EXPECT_EQ(down->errorAs<AuthError>()->retryAfter, std::nullopt);
}

TEST(RetryAfter, DelaySecondsOrTheTimeLeftUntilAnHttpDate)
{
    // A fixed now, so each HTTP date in the table turns into a fixed wait.
    const WallTime now = utc(2024, 1, 1, 12, 0, 0);
    struct Case {
        const char *value;
        std::optional<Duration> wait;
    };
    using std::chrono::seconds;
    // Delay-seconds may have surrounding spaces but no sign or fraction; a count too large for a
    // Duration saturates to Duration::max(); a date already past gives zero; any zone but GMT, an
    // impossible day or an hour past 23 gives none.
    const Case cases[] = {
        { "120", seconds(120) },
        { " 0 ", seconds(0) },
        { "99999999999999999999999", Duration::max() },
        { "Mon, 01 Jan 2024 12:01:30 GMT", seconds(90) },
        { "Monday, 01-Jan-24 12:01:30 GMT", seconds(90) }, // the obsolete forms too
        { "Mon Jan  1 12:01:30 2024", seconds(90) },
        { "Mon, 01 Jan 2024 11:00:00 GMT", seconds(0) }, // gone by
        // Dates past 2262 lie beyond a clock in nanoseconds: the wait is still counted, and
        // one longer than a `Duration` holds is the longest, like a huge count of seconds.
        { "Thu, 01 Jan 2263 00:00:00 GMT", seconds(7542072000) },
        { "Fri, 31 Dec 9999 23:59:59 GMT", Duration::max() },
        { "-5", std::nullopt },
        { "1.5", std::nullopt },
        { "soon", std::nullopt },
        { "", std::nullopt },
        { "Mon, 01 Jan 2024 12:01:30 CET", std::nullopt },
        { "Mon, 31 Feb 2024 12:01:30 GMT", std::nullopt },
        { "Mon, 01 Jan 2024 25:01:30 GMT", std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(retryAfterDelay(QString::fromLatin1(c.value), now), c.wait) << c.value;
    // A two-digit year more than 50 years ahead lies in the past century.
    EXPECT_EQ(retryAfterDelay(QStringLiteral("Monday, 01-Jan-90 12:00:00 GMT"), now),
        Duration::zero());
}

TEST_F(BetterAuthAPITest, SignInPostsJsonAndReadsTheTokenHeaderInAnyCase)
{
    // The session token comes in a response header; later tests spell its name in other cases to
    // show the lookup ignores case.
    server.setReply(jsonReply(200, R"({"user":{}})", { { "Set-Auth-Token", "tok-123" } }));
    const auto out = signIn();
    ASSERT_TRUE(finish(out));
    ASSERT_FALSE(out->error);
    EXPECT_EQ(*out->value, QStringLiteral("tok-123"));

    ASSERT_EQ(server.requests().size(), 1u);
    const auto &request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/auth/sign-in/username");
    EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
    // Sign-in sends no credentials besides its body: no bearer header and no cookie.
    EXPECT_FALSE(request.header("authorization"));
    EXPECT_FALSE(request.header("cookie"));
    EXPECT_EQ(jsonBody(request),
        (QJsonObject {
            { QStringLiteral("username"), kUser }, { QStringLiteral("password"), kPassword } }));
    // The body must be compact JSON, with no newline anywhere.
    EXPECT_FALSE(request.body.contains('\n')) << "compact JSON";
}

TEST_F(BetterAuthAPITest, SuccessWithoutTokenHeaderIsNoSessionReturned)
{
    server.setReply(jsonReply(200, R"({"token":"in-the-body-does-not-count"})"));
    // Sign-in and sign-up both take the session only from the header; a token in the body is
    // ignored, and the call fails with status 200.
    for (auto out :
        { signIn(),
            start(api.signUp(QStringLiteral("a@b.c"), kPassword, kUser, QStringLiteral("Ada"))) }) {
        ASSERT_TRUE(finish(out));
        EXPECT_EQ(out->errorAs<AuthError>(),
            AuthError(200, std::nullopt, QStringLiteral("no session returned")));
    }
}

TEST_F(BetterAuthAPITest, SignUpSendsTheFourFields)
{
    server.setReply(jsonReply(201, "{}", { { "SET-AUTH-TOKEN", "new-session" } }));
    const auto out = start(
        api.signUp(QStringLiteral("ada@example.org"), kPassword, kUser, QStringLiteral("Ada L.")));
    ASSERT_TRUE(finish(out));
    EXPECT_EQ(out->value, QStringLiteral("new-session"));
    const auto &request = server.requests().at(0);
    EXPECT_EQ(request.target, "/api/auth/sign-up/email");
    EXPECT_EQ(jsonBody(request),
        (QJsonObject { { QStringLiteral("email"), QStringLiteral("ada@example.org") },
            { QStringLiteral("password"), kPassword }, { QStringLiteral("username"), kUser },
            { QStringLiteral("name"), QStringLiteral("Ada L.") } }));
}

TEST_F(BetterAuthAPITest, JwtGetsWithBearerAndDecodesTheToken)
{
    server.setReply(jsonReply(200, R"({"token":"id.jwt.value","extra":1})"));
    const auto out = start(api.jwt(QStringLiteral("session-abc")));
    ASSERT_TRUE(finish(out));
    EXPECT_EQ(out->value, QStringLiteral("id.jwt.value"));
    const auto &request = server.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/auth/convex/token");
    EXPECT_EQ(request.header("authorization"), QByteArray("Bearer session-abc"));
    // The JWT request is a bodyless GET, so no content type is sent.
    EXPECT_FALSE(request.header("content-type"));
    EXPECT_TRUE(request.body.isEmpty());
}

TEST_F(BetterAuthAPITest, JwtWithoutTextTokenThrowsTheDecodingError)
{
    // A 200 whose token is a number or missing, or whose body isn't JSON, ends as a decoding
    // failure and never as an AuthError.
    for (const char *body : { R"({"token":5})", R"({})", "not json" }) {
        SCOPED_TRACE(body);
        server.setReply(jsonReply(200, body));
        const auto out = start(api.jwt(QStringLiteral("s")));
        ASSERT_TRUE(finish(out));
        EXPECT_TRUE(out->errorAs<DecodingError>().has_value());
        EXPECT_FALSE(out->errorAs<AuthError>().has_value());
    }
}

TEST_F(BetterAuthAPITest, EndpointsAreAppendedToTheBasePath)
{
    server.setReply(jsonReply(200, "{}", { { "set-auth-token", "t" } }));
    // With or without a trailing slash, the base path is kept and the endpoint is joined to it
    // with a single slash.
    for (const QString &base : { QStringLiteral("/base"), QStringLiteral("/base/") }) {
        BetterAuthAPI withPath(server.url(base), time);
        ASSERT_TRUE(finish(start(withPath.signIn(kUser, kPassword))));
    }
    EXPECT_EQ(server.requests().at(0).target, "/base/api/auth/sign-in/username");
    EXPECT_EQ(server.requests().at(1).target, "/base/api/auth/sign-in/username");
}

TEST_F(BetterAuthAPITest, SignOutPostsEmptyObjectAndSwallowsEveryFailure)
{
    // Sign-out treats a refusal as success, yet it still sends an empty JSON object and the bearer
    // token.
    server.setReply(jsonReply(500, R"({"code":"BOOM","message":"boom"})"));
    const auto refused = start(api.signOut(QStringLiteral("sess")));
    ASSERT_TRUE(finish(refused));
    EXPECT_FALSE(refused->error);
    const auto &request = server.requests().at(0);
    EXPECT_EQ(request.target, "/api/auth/sign-out");
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.header("authorization"), QByteArray("Bearer sess"));

    QUrl unreachable = server.url();
    // unusedPort gives a port nothing listens on, so the call fails at the transport level, before
    // any HTTP.
    unreachable.setPort(HttpTestServer::unusedPort());
    BetterAuthAPI offline(unreachable, time);
    const auto out = start(offline.signOut(QStringLiteral("sess")));
    ASSERT_TRUE(finish(out));
    EXPECT_FALSE(out->error);
}

TEST_F(BetterAuthAPITest, TransportFailuresAndNonHttpAnswersAreNetwork)
{
    QUrl unreachable = server.url();
    unreachable.setPort(HttpTestServer::unusedPort());
    BetterAuthAPI offline(unreachable, time);
    const auto refused = start(offline.signIn(kUser, kPassword));
    ASSERT_TRUE(finish(refused));
    EXPECT_EQ(refused->errorAs<AuthError>(), AuthError::network());

    // A reply that isn't HTTP at all counts as a network failure, the same as no connection.
    server.setReply({ 200, {}, {}, QByteArray("SSH-2.0-OpenSSH_9.2\r\n") });
    const auto garbage = signIn();
    ASSERT_TRUE(finish(garbage));
    EXPECT_EQ(garbage->errorAs<AuthError>(), AuthError::network());
}

TEST_F(BetterAuthAPITest, NoCookieIsKeptOrSent)
{
    QNetworkAccessManager manager;
    // A client given an outside manager, beside the fixture's client built without one, so both
    // set-ups are checked.
    BetterAuthAPI shared(server.url(), time, &manager);
    server.setReply(jsonReply(200, R"({"token":"j"})", { { "set-auth-token", "t" } }));
    for (auto out :
        { start(shared.signIn(kUser, kPassword)), start(shared.jwt(QStringLiteral("t"))), signIn(),
            start(api.jwt(QStringLiteral("t"))) })
        ASSERT_TRUE(finish(out));
    ASSERT_EQ(server.requests().size(), 4u);
    for (const auto &request : server.requests())
        EXPECT_FALSE(request.header("cookie")) << request.target.toStdString();
    // The caller's manager ends with no cookies stored for the auth path.
    EXPECT_TRUE(
        manager.cookieJar()->cookiesForUrl(server.url(QStringLiteral("/api/auth/x"))).isEmpty());
}

TEST_F(BetterAuthAPITest, TimesOutAfterSixtySeconds)
{
    // A handler returning nullopt holds the request unanswered, so only the time-out can end the
    // call.
    server.setHandler([](const HttpTestServer::Request &) { return std::nullopt; });
    const auto out = signIn();
    // Waits in real time, up to 10 s, for the request to reach the server before virtual time
    // moves, so the call is already in flight when the clock advances.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 10000));
    // At 59.9 virtual seconds the call must still be open; the last 0.1 s reaches exactly 60 s and
    // ends it as a network error.
    time.advanceSeconds(59.9);
    // Runs anything the advance queued before done is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(out->done);
    time.advanceSeconds(0.1);
    ASSERT_TRUE(finish(out));
    EXPECT_EQ(out->errorAs<AuthError>(), AuthError::network());
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(BetterAuthAPITest, CallsOverlap)
{
    server.setHandler([](const HttpTestServer::Request &) { return std::nullopt; });
    const auto first = signIn();
    const auto second = start(api.jwt(QStringLiteral("s")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 2; }, 10000));
    // Answered in the order the server happened to receive them; each gets its own answer.
    for (const auto &request : server.requests()) {
        // Held requests are answered in the order they arrived; the GET is the jwt call and the
        // POST is the sign-in, so each gets the matching reply whatever the order.
        server.answerHeld(request.method == "GET"
                ? jsonReply(200, R"({"token":"j"})")
                : jsonReply(200, "{}", { { "set-auth-token", "t" } }));
    }
    ASSERT_TRUE(finish(first));
    ASSERT_TRUE(finish(second));
    EXPECT_EQ(first->value, QStringLiteral("t"));
    EXPECT_EQ(second->value, QStringLiteral("j"));
}

TEST_F(BetterAuthAPITest, ACallOutlivingItsClientEndsAsNetwork)
{
    server.setHandler([](const HttpTestServer::Request &) { return std::nullopt; });
    auto doomed = std::make_unique<BetterAuthAPI>(server.url(), time);
    const auto out = start(doomed->signIn(kUser, kPassword));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 10000));
    // Destroying the client with a call in flight must not resume the waiting coroutine inside the
    // destructor; the call completes later, from the event loop, as a network error.
    doomed.reset();
    EXPECT_FALSE(out->done) << "never resumed from inside the destructor";
    ASSERT_TRUE(finish(out));
    EXPECT_EQ(out->errorAs<AuthError>(), AuthError::network());
}

namespace {

/// Awaits `call`, whatever it ends with, then drops the client (and the network stack it owns)
/// at once, as a caller that is done with it may.
QCoro::Task<> callThenDrop(
    QCoro::Task<QString> call, std::unique_ptr<BetterAuthAPI> *api, bool *ended)
{
    // Swallows any failure so the reset runs whether the call succeeded, was refused or timed out.
    try {
        co_await std::move(call);
    } catch (...) {
    }
    // Drops the client from the continuation of its own call, while the code that completed the
    // call may still be running.
    api->reset();
    *ended = true;
}

} // namespace

TEST(AccountCallLifetime, CallerMayDropTheClientAsSoonAsItsCallEnds)
{
    struct Row {
        const char *what;
        bool answer; // answered by the server, or timed out
    };
    for (const Row row : { Row { "answered", true }, Row { "timed out", false } }) {
        SCOPED_TRACE(row.what);
        HttpTestServer server;
        server.setHandler([](const HttpTestServer::Request &) { return std::nullopt; });
        VirtualTime time;
        auto api = std::make_unique<BetterAuthAPI>(server.url(), time);
        bool ended = false;
        // The returned task is not kept; the coroutine goes on by itself and reports through the
        // two pointers, which stay valid for this loop pass.
        callThenDrop(api->jwt(QStringLiteral("s")), &api, &ended);
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 10000));
        if (row.answer)
            server.answerHeld(jsonReply(500, "{}"));
        else
            time.advanceSeconds(60); // the reply is aborted; the caller resumes after abort()
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 10000));
        // The coroutine has already reset the client itself.
        EXPECT_FALSE(api);
        QCoreApplication::processEvents(); // anything left queued runs against nothing freed
    }
}
