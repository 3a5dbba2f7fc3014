// The local backend over real loopback sockets: the account service, photo addresses and the
// real-time endpoint, with the server's time virtual.
#include "BumpCore/json.h"
#include "devserver/backendfunctions.h"
#include "devserver/devserver.h"
#include "devserver/policy.h"
#include "tests/support/virtualtime.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <deque>

using namespace zelko;

namespace {

struct HttpResult {
    int status = 0;
    QByteArray body;
    QByteArray authToken;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QString code() const { return json().value(QStringLiteral("code")).toString(); }
};

/// A test client of the real-time endpoint that keeps every frame it receives.
class WsClient {
public:
    explicit WsClient(const QUrl &url)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
            [this](const QString &text) { frames.push_back(Json::parse(text.toStdString())); });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        socket.open(url);
        const bool settled = QTest::qWaitFor(
            [this] { return socket.state() == QAbstractSocket::ConnectedState || closed; }, 5000);
        EXPECT_TRUE(settled);
    }
    void send(const Json &message)
    {
        socket.sendTextMessage(QString::fromStdString(message.dump()));
    }
    /// The next frame, waiting for it; null when none came.
    Json next()
    {
        if (!QTest::qWaitFor([this] { return !frames.empty() || closed; }, 5000) || frames.empty())
            return nullptr;
        Json frame = frames.front();
        frames.pop_front();
        return frame;
    }
    /// The next frame of `type`, skipping others.
    Json nextOf(const char *type)
    {
        for (Json frame = next(); !frame.is_null(); frame = next()) {
            if (frame["type"] == type)
                return frame;
        }
        return nullptr;
    }
    bool waitClosed()
    {
        return QTest::qWaitFor([this] { return closed; }, 5000);
    }

    QWebSocket socket;
    std::deque<Json> frames;
    bool closed = false;
};

class DevServerTest : public ::testing::Test {
protected:
    DevServerTest() { startServer(); }

    void startServer()
    {
        devserver::Policy policy;
        policy.passwordIterations = 1000; // hashing strength is not under test here
        server = std::make_unique<devserver::DevServer>(dir.path(), policy, time, time);
        port = server->start(0);
        ASSERT_NE(port, 0);
    }

    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path));
    }
    QUrl wsUrl(const QString &path = QStringLiteral("/api/sync")) const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(port).arg(path));
    }

    HttpResult http(const QByteArray &method, const QString &path, const QByteArray &body = {},
        const QByteArray &bearer = {}, const QByteArray &contentType = "application/json")
    {
        QNetworkRequest request(url(path));
        if (!body.isEmpty() || method == "POST")
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        if (!bearer.isEmpty())
            request.setRawHeader("authorization", "Bearer " + bearer);
        std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method, body));
        // A plain event loop, not qWaitFor: its pauses between turns would slow a large upload.
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        EXPECT_TRUE(reply->isFinished());
        HttpResult result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        result.authToken = reply->rawHeader("set-auth-token");
        return result;
    }

    HttpResult signUp(const QString &username, const QString &email,
        const QString &password = QStringLiteral("password1"))
    {
        const QJsonObject body { { QStringLiteral("email"), email },
            { QStringLiteral("password"), password }, { QStringLiteral("username"), username },
            { QStringLiteral("name"), username } };
        return http(
            "POST", QStringLiteral("/api/auth/sign-up/email"), QJsonDocument(body).toJson());
    }

    QString identityToken(const QByteArray &session)
    {
        return http("GET", QStringLiteral("/api/auth/convex/token"), {}, session)
            .json()
            .value(QStringLiteral("token"))
            .toString();
    }

    /// A connected client, authenticated as a new user, holding `friends:list` as query 0.
    std::unique_ptr<WsClient> signedInClient(const QString &username)
    {
        const QByteArray session
            = signUp(username, username + QStringLiteral("@example.com")).authToken;
        auto client = std::make_unique<WsClient>(wsUrl());
        client->send({ { "type", "Connect" }, { "sessionId", "s" }, { "connectionCount", 0 },
            { "lastCloseReason", "InitialConnect" }, { "clientTs", 0 } });
        client->send({ { "type", "Authenticate" }, { "baseVersion", 0 }, { "tokenType", "User" },
            { "value", toJsonString(identityToken(session)) } });
        EXPECT_EQ(client->next()["type"], "Transition");
        client->send({ { "modifications",
                           { { { "args", { Json::object() } }, { "type", "Add" }, { "queryId", 0 },
                               { "udfPath", "friends:list" } } } },
            { "type", "ModifyQuerySet" }, { "baseVersion", 0 }, { "newVersion", 1 } });
        EXPECT_EQ(client->next()["type"], "Transition");
        return client;
    }

    static Json mutation(std::uint32_t id, const char *path, Json args = Json::object())
    {
        return { { "args", { args } }, { "type", "Mutation" }, { "requestId", id },
            { "udfPath", path } };
    }

    QTemporaryDir dir;
    test::VirtualTime time;
    std::unique_ptr<devserver::DevServer> server;
    quint16 port = 0;
    QNetworkAccessManager network;
};

TEST_F(DevServerTest, AccountEndpointsAnswerWithTheirStatusesAndCodes)
{
    ASSERT_EQ(signUp(QStringLiteral("river7"), QStringLiteral("river@example.com")).status, 200);
    const std::string longPassword(129, 'p');
    struct Case {
        const char *label;
        const char *endpoint;
        std::string body;
        int status;
        const char *code;
    } cases[] = {
        { "username taken", "sign-up/email",
            R"({"email":"x@example.com","password":"password1","username":"River7","name":"x"})",
            400, "USERNAME_IS_ALREADY_TAKEN" },
        { "email taken", "sign-up/email",
            R"({"email":"RIVER@example.com","password":"password1","username":"other","name":"x"})",
            422, "USER_ALREADY_EXISTS_USE_ANOTHER_EMAIL" },
        { "short password", "sign-up/email",
            R"({"email":"y@example.com","password":"1234567","username":"yy7","name":"x"})", 400,
            "PASSWORD_TOO_SHORT" },
        { "long password", "sign-up/email",
            R"({"email":"y@example.com","password":")" + longPassword
                + R"(","username":"yy7","name":"x"})",
            400, "PASSWORD_TOO_LONG" },
        { "short username", "sign-up/email",
            R"({"email":"y@example.com","password":"password1","username":"yy","name":"x"})", 400,
            "INVALID_USERNAME" },
        { "username with a final line break", "sign-up/email",
            R"({"email":"y@example.com","password":"password1","username":"yy7\n","name":"x"})",
            400, "INVALID_USERNAME" },
        { "sql in username", "sign-up/email",
            R"({"email":"y@example.com","password":"password1","username":"a'); DROP TABLE users;--","name":"x"})",
            400, "INVALID_USERNAME" },
        { "bad email", "sign-up/email",
            R"({"email":"not an email","password":"password1","username":"yy7","name":"x"})", 400,
            "INVALID_EMAIL" },
        { "missing name", "sign-up/email",
            R"({"email":"y@example.com","password":"password1","username":"yy7"})", 400,
            "VALIDATION_ERROR" },
        { "not json", "sign-up/email", "{not json", 400, "VALIDATION_ERROR" },
        { "number as password", "sign-in/username", R"({"username":"river7","password":12345678})",
            400, "VALIDATION_ERROR" },
        { "wrong password", "sign-in/username", R"({"username":"river7","password":"password2"})",
            401, "INVALID_USERNAME_OR_PASSWORD" },
        { "unknown user", "sign-in/username", R"({"username":"nobody","password":"password1"})",
            401, "INVALID_USERNAME_OR_PASSWORD" },
    };
    for (const Case &c : cases) {
        const HttpResult result
            = http("POST", QStringLiteral("/api/auth/") + QLatin1String(c.endpoint),
                QByteArray::fromStdString(c.body));
        EXPECT_EQ(result.status, c.status) << c.label;
        EXPECT_EQ(result.code(), QLatin1String(c.code)) << c.label;
        EXPECT_FALSE(result.json().value(QStringLiteral("message")).toString().isEmpty())
            << c.label;
        EXPECT_TRUE(result.authToken.isEmpty()) << c.label;
    }
    const HttpResult huge = signUp(QStringLiteral("zz7"), QString(70 * 1024, QLatin1Char('z')));
    EXPECT_EQ(huge.status, 413);
    EXPECT_EQ(http("GET", QStringLiteral("/api/auth/nothing-here")).status, 404);
    EXPECT_EQ(http("GET", QStringLiteral("/elsewhere")).status, 404);
    // Nothing of the refused sign-ups was stored: only the first name is taken.
    EXPECT_EQ(signUp(QStringLiteral("yy7"), QStringLiteral("y@example.com")).status, 200);
    EXPECT_EQ(signUp(QStringLiteral("zz7"), QStringLiteral("z@example.com")).status, 200);
}

TEST_F(DevServerTest, SessionsGiveSignedIdentityTokensUntilSignOut)
{
    const HttpResult up = signUp(QStringLiteral("river7"), QStringLiteral("river@example.com"));
    const QString userId
        = up.json()[QStringLiteral("user")].toObject()[QStringLiteral("id")].toString();
    ASSERT_GE(QByteArray::fromBase64(up.authToken, QByteArray::Base64UrlEncoding).size(), 16);
    const HttpResult in = http("POST", QStringLiteral("/api/auth/sign-in/username"),
        R"({"username":"River7","password":"password1"})");
    ASSERT_EQ(in.status, 200);
    EXPECT_NE(in.authToken, up.authToken);

    const QString jwt = identityToken(in.authToken);
    const QStringList parts = jwt.split(QLatin1Char('.'));
    ASSERT_EQ(parts.size(), 3);
    const QJsonObject claims = QJsonDocument::fromJson(
        QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding))
                                   .object();
    EXPECT_EQ(claims[QStringLiteral("sub")].toString(), userId);
    EXPECT_EQ(
        claims[QStringLiteral("exp")].toInteger() - claims[QStringLiteral("iat")].toInteger(), 900);

    EXPECT_EQ(http("POST", QStringLiteral("/api/auth/sign-out"), "{}", in.authToken).status, 200);
    const HttpResult ended
        = http("GET", QStringLiteral("/api/auth/convex/token"), {}, in.authToken);
    EXPECT_EQ(ended.status, 401);
    EXPECT_EQ(ended.code(), QStringLiteral("UNAUTHORIZED"));
    EXPECT_EQ(http("GET", QStringLiteral("/api/auth/convex/token")).code(),
        QStringLiteral("UNAUTHORIZED"));
    EXPECT_EQ(http("GET", QStringLiteral("/api/auth/convex/token"), {}, "made-up").status, 401);
    EXPECT_EQ(http("POST", QStringLiteral("/api/auth/sign-out"), "{}").status, 200);
    // The other session lives on.
    EXPECT_FALSE(identityToken(up.authToken).isEmpty());
}

TEST_F(DevServerTest, AccountsAndSessionsSurviveARestart)
{
    const QByteArray session
        = signUp(QStringLiteral("river7"), QStringLiteral("river@example.com")).authToken;
    server.reset();
    startServer();
    EXPECT_FALSE(identityToken(session).isEmpty());
    EXPECT_EQ(http("POST", QStringLiteral("/api/auth/sign-in/username"),
                  R"({"username":"river7","password":"password1"})")
                  .status,
        200);
}

TEST_F(DevServerTest, PhotosAreUploadedAndServedOverHttp)
{
    auto client = signedInClient(QStringLiteral("river7"));
    client->send(mutation(0, "users:photoUploadUrl"));
    const Json response = client->nextOf("MutationResponse");
    ASSERT_EQ(response["success"], true) << response.dump();
    const QString upload = QUrl(toQString(response["result"].get<std::string>())).path();

    EXPECT_EQ(http("POST", upload, QByteArray(devserver::Limits::maxPhotoBytes + 1, 'x'), {},
                  "image/jpeg")
                  .status,
        413);
    const HttpResult stored
        = http("POST", upload, QByteArrayLiteral("\xff\xd8\xff photo"), {}, "image/jpeg");
    ASSERT_EQ(stored.status, 200);
    const QString storageId = stored.json()[QStringLiteral("storageId")].toString();
    EXPECT_EQ(http("POST", upload, "again", {}, "image/jpeg").status, 404);

    const HttpResult download = http("GET", QStringLiteral("/api/storage/") + storageId);
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, QByteArrayLiteral("\xff\xd8\xff photo"));
    EXPECT_EQ(http("GET", QStringLiteral("/api/storage/%2e%2e%2fzelko.sqlite")).status, 404);
}

namespace {

/// Collects every message logged while it lives, with every zelko category switched on.
class LogCapture {
public:
    LogCapture()
    {
        lines().clear();
        QLoggingCategory::setFilterRules(QStringLiteral("zelko.*=true"));
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &,
                                                const QString &text) { lines().append(text); });
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    static QStringList &lines()
    {
        static QStringList captured;
        return captured;
    }

private:
    QtMessageHandler m_previous = nullptr;
};

} // namespace

TEST_F(DevServerTest, AFailedUploadLogsNoToken)
{
    auto client = signedInClient(QStringLiteral("river7"));
    client->send(mutation(0, "users:photoUploadUrl"));
    const Json response = client->nextOf("MutationResponse");
    ASSERT_EQ(response["success"], true) << response.dump();
    const QString upload = QUrl(toQString(response["result"].get<std::string>())).path();
    const QString token = upload.section(QLatin1Char('/'), -1);
    ASSERT_GE(token.size(), 16);

    // Another process breaks the table the upload writes to, so the upload fails inside.
    {
        QSqlDatabase other
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(dir.filePath(QStringLiteral("zelko.sqlite")));
        ASSERT_TRUE(other.open());
        ASSERT_TRUE(QSqlQuery(other).exec(QStringLiteral("DROP TABLE storage")));
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));

    LogCapture log;
    EXPECT_EQ(http("POST", upload, "photo", {}, "image/jpeg").status, 500);
    EXPECT_TRUE(LogCapture::lines().filter(QStringLiteral("photo upload failed")).size() == 1)
        << LogCapture::lines().join(u'\n').toStdString();
    for (const QString &line : LogCapture::lines())
        EXPECT_FALSE(line.contains(token)) << line.toStdString();
}

TEST_F(DevServerTest, TheSyncEndpointLivesAtBothPaths)
{
    for (const char *path : { "/api/sync", "/api/1.48.0/sync" }) {
        WsClient client(wsUrl(QLatin1String(path)));
        client.send({ { "type", "ModifyQuerySet" }, { "baseVersion", 0 }, { "newVersion", 1 },
            { "modifications", Json::array() } });
        EXPECT_EQ(client.next()["type"], "Transition") << path;
    }
    WsClient elsewhere(wsUrl(QStringLiteral("/api/elsewhere")));
    EXPECT_TRUE(elsewhere.waitClosed());
    EXPECT_EQ(elsewhere.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
}

TEST_F(DevServerTest, MalformedAndOversizedFramesCloseTheConnection)
{
    WsClient malformed(wsUrl());
    malformed.socket.sendTextMessage(QStringLiteral("{\"type\":"));
    EXPECT_EQ(malformed.next()["type"], "FatalError");
    EXPECT_TRUE(malformed.waitClosed());

    WsClient oversized(wsUrl());
    oversized.socket.sendTextMessage(
        QString(devserver::Limits::maxWebSocketMessage + 1, QLatin1Char(' ')));
    EXPECT_TRUE(oversized.waitClosed());
    EXPECT_EQ(oversized.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    EXPECT_TRUE(QTest::qWaitFor([this] { return server->connectionCount() == 0; }, 5000));
}

TEST_F(DevServerTest, WritesAndTimeArePushedToEveryConnectedClient)
{
    auto alice = signedInClient(QStringLiteral("alice"));
    auto bob = signedInClient(QStringLiteral("bob"));
    alice->send(mutation(0, "invites:create"));
    const Json invite = alice->nextOf("MutationResponse");
    ASSERT_EQ(invite["success"], true);
    alice->nextOf("Transition");

    bob->send(mutation(0, "invites:redeem", { { "token", invite["result"]["token"] } }));
    EXPECT_EQ(bob->nextOf("MutationResponse")["result"]["ok"], true);
    EXPECT_EQ(bob->nextOf("Transition")["modifications"][0]["value"][0]["username"], "alice");
    EXPECT_EQ(alice->nextOf("Transition")["modifications"][0]["value"][0]["username"], "bob");

    bob->send(mutation(1, "presence:heartbeat",
        { { "device", "d" }, { "state", "online" }, { "lastInputAt", 0.0 } }));
    EXPECT_EQ(alice->nextOf("Transition")["modifications"][0]["value"][0]["state"], "online");
    // Bob's device goes quiet: the next sweep pushes "away" without any write.
    time.advanceSeconds(46);
    EXPECT_EQ(alice->nextOf("Transition")["modifications"][0]["value"][0]["state"], "away");
}

TEST_F(DevServerTest, AWriteRunsNoQueryOfConnectionsItDoesNotConcern)
{
    auto alice = signedInClient(QStringLiteral("alice"));
    auto bob = signedInClient(QStringLiteral("bob"));
    auto carol = signedInClient(QStringLiteral("carol"));
    alice->send(mutation(0, "invites:create"));
    const Json invite = alice->nextOf("MutationResponse");
    alice->nextOf("Transition");
    bob->send(mutation(0, "invites:redeem", { { "token", invite["result"]["token"] } }));
    const QString bobId
        = toQString(alice->nextOf("Transition")["modifications"][0]["value"][0]["id"]);
    const QString aliceId
        = toQString(bob->nextOf("Transition")["modifications"][0]["value"][0]["id"]);

    std::vector<std::optional<QString>> runsFor;
    server->functions().observeRuns(
        [&](const QString &, const std::optional<QString> &user) { runsFor.push_back(user); });
    for (int i = 0; i < 3; ++i) {
        bob->send(mutation(1 + i, "presence:heartbeat",
            { { "device", "d" }, { "state", i == 1 ? "focus" : "online" },
                { "lastInputAt", 0.0 } }));
        EXPECT_EQ(bob->nextOf("MutationResponse")["success"], true);
    }
    EXPECT_EQ(alice->nextOf("Transition")["modifications"][0]["value"][0]["state"], "online");
    EXPECT_EQ(alice->nextOf("Transition")["modifications"][0]["value"][0]["state"], "focus");
    EXPECT_EQ(alice->nextOf("Transition")["modifications"][0]["value"][0]["state"], "online");
    // The heartbeats themselves and alice's list, each time; nothing of carol's, nor bob's
    // own list, which shows alice.
    const std::vector<std::optional<QString>> expected { bobId, aliceId, bobId, aliceId, bobId,
        aliceId };
    EXPECT_EQ(runsFor, expected);
    QTest::qWait(50);
    EXPECT_TRUE(carol->frames.empty());
    server->functions().observeRuns({});
}

TEST_F(DevServerTest, QuietConnectionsArePinged)
{
    WsClient client(wsUrl());
    client.send({ { "type", "ModifyQuerySet" }, { "baseVersion", 0 }, { "newVersion", 1 },
        { "modifications", Json::array() } });
    EXPECT_EQ(client.next()["type"], "Transition");
    time.advanceSeconds(14);
    QTest::qWait(50);
    EXPECT_TRUE(client.frames.empty());
    time.advanceSeconds(1);
    EXPECT_EQ(client.next(), (Json { { "type", "Ping" } }));
}

} // namespace
