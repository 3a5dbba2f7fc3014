// The local backend over real loopback sockets: the account service, photo addresses and the
// real-time endpoint, with the server's time virtual.
#include "BumpCore/json.h"
#include "devserver/backendfunctions.h"
#include "devserver/devserver.h"
#include "devserver/policy.h"
#include "devserver/workerpool.h"
#include "tests/devserver/testimages.h"
#include "tests/support/logcapture.h"
#include "tests/support/virtualtime.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPasswordDigestor>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/sockios.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <thread>

using namespace zelko;
using zelko::test::LogCapture;

namespace {

struct HttpResult {
    int status = 0;
    QByteArray body;
    QByteArray authToken;
    QByteArray contentType;
    QByteArray contentTypeOptions;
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
    /// The next frame, waiting up to 5 s for it; null when none came. A plain event loop, not
    /// qWaitFor, whose pauses between turns would slow a long run of answers.
    Json next()
    {
        if (frames.empty() && !closed) {
            QEventLoop loop;
            QObject::connect(&socket, &QWebSocket::textMessageReceived, &loop, &QEventLoop::quit);
            QObject::connect(&socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (frames.empty())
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

    static devserver::Policy testPolicy()
    {
        devserver::Policy policy;
        policy.passwordIterations = 1000; // hashing strength is not under test here
        return policy;
    }

    void startServer(const devserver::Policy &policy = testPolicy())
    {
        server.reset();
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
        result.contentType = reply->rawHeader("content-type");
        result.contentTypeOptions = reply->rawHeader("x-content-type-options");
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

    /// The path of a one-time upload address given to a new user called `username`.
    QString uploadAddress(const QString &username = QStringLiteral("river7"))
    {
        auto client = signedInClient(username);
        client->send(mutation(0, "users:photoUploadUrl"));
        const Json response = client->nextOf("MutationResponse");
        EXPECT_TRUE(response["result"].is_string()) << response.dump();
        return response["result"].is_string()
            ? QUrl(toQString(response["result"].get<std::string>())).path()
            : QString();
    }

    /// The id of `photo` stored by a new user called `username`.
    QString storedPhoto(const QByteArray &photo, const QString &username = QStringLiteral("river7"))
    {
        const HttpResult stored = http("POST", uploadAddress(username), photo, {}, "image/jpeg");
        EXPECT_EQ(stored.status, 200);
        return stored.json()[QStringLiteral("storageId")].toString();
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
    const QString upload = uploadAddress();
    ASSERT_FALSE(upload.isEmpty());

    EXPECT_EQ(http("POST", upload, QByteArray(devserver::Limits::maxPhotoBytes + 1, 'x'), {},
                  "image/jpeg")
                  .status,
        413);
    const HttpResult script
        = http("POST", upload, "<svg><script>alert(1)</script></svg>", {}, "image/svg+xml");
    EXPECT_EQ(script.status, 415);
    EXPECT_EQ(script.code(), QStringLiteral("UNSUPPORTED_MEDIA_TYPE"));
    const QByteArray jpeg = test::encodedImage("jpeg", 256);
    const HttpResult stored = http("POST", upload, jpeg, {}, "image/svg+xml");
    ASSERT_EQ(stored.status, 200);
    const QString storageId = stored.json()[QStringLiteral("storageId")].toString();
    EXPECT_EQ(http("POST", upload, jpeg, {}, "image/jpeg").status, 404);

    const HttpResult download = http("GET", QStringLiteral("/api/storage/") + storageId);
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, jpeg);
    EXPECT_EQ(download.contentType, "image/jpeg");
    EXPECT_EQ(download.contentTypeOptions, "nosniff");
    EXPECT_EQ(http("GET", QStringLiteral("/api/storage/%2e%2e%2fzelko.sqlite")).status, 404);
}

TEST_F(DevServerTest, AFailedUploadLogsNoToken)
{
    const QString upload = uploadAddress();
    ASSERT_FALSE(upload.isEmpty());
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
    EXPECT_EQ(http("POST", upload, test::encodedImage("jpeg"), {}, "image/jpeg").status, 500);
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
    EXPECT_EQ(server->connectionCount(), 0);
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

    // A reason quoting the client's long text is cut to what a close frame holds, at once and
    // on a character boundary.
    WsClient unknown(wsUrl());
    unknown.socket.sendTextMessage(
        QStringLiteral("{\"type\":\"%1\"}").arg(QString(100'000, QChar(0xE9))));
    EXPECT_EQ(unknown.next()["type"], "FatalError");
    EXPECT_TRUE(unknown.waitClosed());
    EXPECT_EQ(unknown.socket.closeCode(), QWebSocketProtocol::CloseCodeProtocolError);
    const QString reason = unknown.socket.closeReason();
    EXPECT_TRUE(reason.startsWith(QStringLiteral("unknown message type \u00E9")))
        << reason.left(40).toStdString();
    EXPECT_GE(reason.toUtf8().size(), 122);
    EXPECT_LE(reason.toUtf8().size(), 123);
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

namespace {

/// A client that speaks raw bytes to the server, for what ordinary clients never send, and
/// that can stop reading.
class RawClient {
public:
    /// Connects to 127.0.0.1:`port`. With `receiveBuffer`, the kernel keeps only that much
    /// for it, so a client that does not read soon holds the server's data back.
    explicit RawClient(quint16 port, int receiveBuffer = 0)
    {
        if (receiveBuffer > 0) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // A failed socket() makes connect() fail with EBADF, which this reports.
            // NOLINTNEXTLINE(clang-analyzer-unix.StdCLibraryFunctions)
            EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            socket.setSocketDescriptor(fd);
        } else {
            socket.connectToHost(QHostAddress::LocalHost, port);
            EXPECT_TRUE(socket.waitForConnected(5000));
        }
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            if (reading)
                received += socket.readAll();
        });
    }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    /// The status of the next whole answer (0 when none came in time); its headers in `head`,
    /// its body in `body`.
    int answer()
    {
        int status = 0;
        (void)waitFor([&] {
            const qsizetype end = received.indexOf("\r\n\r\n");
            if (end < 0)
                return false;
            head = received.left(end);
            const qsizetype at = head.toLower().indexOf("content-length: ");
            const qsizetype length
                = at < 0 ? 0 : head.mid(at + 16, head.indexOf('\r', at) - at - 16).toLongLong();
            if (received.size() < end + 4 + length)
                return false;
            status = head.mid(9, 3).toInt();
            body = received.mid(end + 4, length);
            received.remove(0, end + 4 + length);
            return true;
        });
        return status;
    }
    /// Waits up to 5 s for `done`, looked at whenever bytes come in: a plain event loop, not
    /// qWaitFor, whose pauses between turns would slow a large answer. `done` may take what it
    /// waited for: it is not called again once it said yes.
    bool waitFor(const std::function<bool()> &done)
    {
        if (done())
            return true;
        bool finished = false;
        QEventLoop loop;
        const auto check = [&] {
            if (!finished && done()) {
                finished = true;
                loop.quit();
            }
        };
        QObject::connect(&socket, &QTcpSocket::readyRead, &loop, check);
        QObject::connect(&socket, &QTcpSocket::disconnected, &loop, [&] {
            check();
            loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        return finished;
    }
    /// From now on nothing more is taken from the kernel than a small window.
    void stopReading()
    {
        reading = false;
        socket.setReadBufferSize(1024);
    }
    /// Takes `bytes` more of what the server sends, then stops again.
    void take(qint64 bytes)
    {
        socket.setReadBufferSize(bytes);
        EXPECT_TRUE(waitFor([&] { return socket.bytesAvailable() >= bytes; }));
        received += socket.read(bytes);
        socket.setReadBufferSize(1024);
    }
    /// Reads everything from now on.
    void resumeReading()
    {
        reading = true;
        socket.setReadBufferSize(0);
        received += socket.readAll();
    }
    bool isOpen() const { return socket.state() == QAbstractSocket::ConnectedState; }
    bool waitClosed(int ms = 5000)
    {
        return QTest::qWaitFor([this] { return !isOpen(); }, ms);
    }

    /// The value of header `name` (lower case) in the last answer.
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith(name + ':'))
                return line.mid(name.size() + 1).trimmed();
        }
        return {};
    }

    QTcpSocket socket;
    QByteArray received;
    QByteArray head;
    QByteArray body;
    bool reading = true;
};

/// An HTTP/1.1 request carrying `body`: with its length declared or, when `chunked`, in chunks
/// of at most 1000 bytes as a streaming client sends it.
QByteArray rawRequest(const QByteArray &method, const QByteArray &path, const QByteArray &body,
    bool chunked, const QByteArray &headers = {})
{
    QByteArray out = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
    if (!chunked)
        return out + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    out += "Transfer-Encoding: chunked\r\n\r\n";
    for (qsizetype at = 0; at < body.size(); at += 1000) {
        const QByteArray chunk = body.mid(at, 1000);
        out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return out + "0\r\n\r\n";
}

/// A WebSocket frame with the first byte `head` (FIN, reserved bits, opcode), masked as a
/// client must send it unless `masked` is false. `declared` overrides the length written.
QByteArray frame(
    quint8 head, const QByteArray &payload, bool masked = true, std::int64_t declared = -1)
{
    const std::int64_t size = declared < 0 ? payload.size() : declared;
    const char maskBit = masked ? char(0x80) : char(0);
    QByteArray out;
    out.append(char(head));
    if (size < 126) {
        out.append(char(maskBit | char(size)));
    } else if (size <= 0xffff) {
        out.append(char(maskBit | 126));
        out.append(char(size >> 8));
        out.append(char(size & 0xff));
    } else {
        out.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.append(char((size >> shift) & 0xff));
    }
    if (!masked)
        return out + payload;
    const char mask[4] = { 0x12, 0x34, 0x56, 0x78 };
    out.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        out.append(char(payload[i] ^ mask[i % 4]));
    return out;
}

/// A masked WebSocket text frame carrying `message`, as a client must send it.
QByteArray clientFrame(const Json &message)
{
    return frame(0x81, QByteArray::fromStdString(message.dump()));
}

/// The first frame the server sent, once it has arrived whole, taken out of `received`: its
/// opcode and payload.
std::optional<std::pair<int, QByteArray>> takeFrame(QByteArray &received)
{
    if (received.size() < 2)
        return std::nullopt;
    std::int64_t length = quint8(received[1]) & 0x7f;
    qsizetype at = 2;
    if (length >= 126) {
        const int bytes = length == 126 ? 2 : 8;
        if (received.size() < 2 + bytes)
            return std::nullopt;
        length = 0;
        for (int i = 0; i < bytes; ++i)
            length = (length << 8) | quint8(received[2 + i]);
        at += bytes;
    }
    if (received.size() < at + length)
        return std::nullopt;
    std::pair<int, QByteArray> frame { quint8(received[0]) & 0x0f, received.mid(at, length) };
    received.remove(0, at + length);
    return frame;
}

/// The close code of a close frame's payload.
int closeCode(const QByteArray &payload)
{
    return payload.size() < 2 ? 0 : (quint8(payload[0]) << 8) | quint8(payload[1]);
}

/// A whole JPEG image of about `size` bytes (not over it): a small picture whose start is
/// followed by application segments of filler that differs all along.
QByteArray largeJpeg(qsizetype size)
{
    const QByteArray picture = test::encodedImage("jpeg");
    QByteArray out = picture.first(2);
    constexpr qsizetype segment = 65535; // the length field counts itself
    while (out.size() + 2 + segment + picture.size() - 2 <= size) {
        out += "\xff\xef\xff\xff";
        for (qsizetype i = 2; i < segment; ++i)
            out += char((out.size() * 7) % 251);
    }
    return out + picture.sliced(2);
}

#ifdef __SANITIZE_ADDRESS__
// The sanitizer's allocator keeps this count; GCC does not install the header that declares it.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

/// The bytes this process holds allocated: unlike its resident memory, not inflated by what
/// the sanitizer keeps of freed blocks.
qint64 allocatedBytes()
{
#ifdef __SANITIZE_ADDRESS__
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = ::mallinfo2();
    return qint64(info.uordblks) + qint64(info.hblkhd);
#endif
}

/// The peak resident memory of this process since the last `resetPeakMemory`, in KiB.
qint64 peakMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

/// What the kernel holds unsent on the server's end of `client`'s connection: the server runs in
/// this process, so that end is the descriptor of this process whose address is the client's
/// peer and whose peer is the client. -1 when there is none.
qint64 serverEndUnsent(const QTcpSocket &client)
{
    const auto address = [](int fd, bool peer) {
        sockaddr_in in {};
        socklen_t length = sizeof in;
        auto *raw = reinterpret_cast<sockaddr *>(&in);
        const int result = peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length);
        return result == 0 && in.sin_family == AF_INET
            ? std::optional(std::pair(in.sin_addr.s_addr, in.sin_port))
            : std::nullopt;
    };
    const int own = int(client.socketDescriptor());
    const auto local = address(own, false);
    const auto peer = address(own, true);
    qint64 unsent = -1;
    DIR *fds = ::opendir("/proc/self/fd");
    while (const dirent *entry = fds ? ::readdir(fds) : nullptr) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == own || address(fd, false) != peer
            || address(fd, true) != local)
            continue;
        int held = 0;
        if (::ioctl(fd, SIOCOUTQ, &held) == 0)
            unsent = held;
    }
    if (fds)
        ::closedir(fds);
    return unsent;
}

void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    ASSERT_TRUE(clear.open(QIODevice::WriteOnly));
    clear.write("5");
}

/// Work that holds a worker thread until the gate opens (at the latest when the gate goes, so
/// declare it after the pool), so that work queued behind it waits for certain.
class Gate {
public:
    Gate() = default;
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;
    ~Gate() { open(); }

    std::function<int()> work() const
    {
        return [state = m_state] {
            ++state->entered;
            state->opened.wait();
            return 0;
        };
    }
    /// Pieces of its work that have started on a thread.
    int entered() const { return m_state->entered; }
    void open()
    {
        if (!m_open) {
            m_open = true;
            m_state->open.set_value();
        }
    }

private:
    struct State {
        std::promise<void> open;
        std::shared_future<void> opened = open.get_future().share();
        std::atomic<int> entered = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    bool m_open = false;
};

} // namespace

TEST_F(DevServerTest, RequestsWhoseHeadersDoNotCompleteAreClosedAfterTheTimeLimit)
{
    const devserver::Policy policy = testPolicy();
    RawClient silent(port);
    RawClient halfway(port);
    halfway.send("POST /api/auth/sign-in/username HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    RawClient idleAfterAnswer(port);
    idleAfterAnswer.send("GET /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(idleAfterAnswer.answer(), 404);
    RawClient bodyHalfway(port);
    bodyHalfway.send("POST /elsewhere HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345");
    RawClient chunksHalfway(port);
    chunksHalfway.send("POST /elsewhere HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n123");
    QTest::qWait(50);

    time.advance(policy.headerTimeout - seconds(1));
    QTest::qWait(50);
    for (RawClient *client : { &silent, &halfway, &idleAfterAnswer, &bodyHalfway, &chunksHalfway })
        EXPECT_TRUE(client->isOpen());
    // Meanwhile the server answers everyone else.
    EXPECT_EQ(http("GET", QStringLiteral("/elsewhere")).status, 404);

    time.advance(seconds(1));
    EXPECT_TRUE(silent.waitClosed());
    EXPECT_TRUE(halfway.waitClosed());
    EXPECT_TRUE(idleAfterAnswer.waitClosed());
    // A body has its own, longer limit once the headers are in, chunked or not.
    EXPECT_TRUE(bodyHalfway.isOpen());
    EXPECT_TRUE(chunksHalfway.isOpen());
    time.advance(policy.bodyTimeout);
    EXPECT_TRUE(bodyHalfway.waitClosed());
    EXPECT_TRUE(chunksHalfway.waitClosed());

    RawClient endless(port);
    endless.send(
        "GET / HTTP/1.1\r\nX-Filler: " + QByteArray(devserver::Limits::maxRequestHeaderBytes, 'x'));
    EXPECT_EQ(endless.answer(), 431);
    EXPECT_TRUE(endless.waitClosed());
}

TEST_F(DevServerTest, AnOversizedDeclaredBodyIsRefusedWithoutBeingTakenIn)
{
    const QByteArray upload = uploadAddress().toLatin1();
    ASSERT_FALSE(upload.isEmpty());

    constexpr qint64 declared = qint64 { 1 } << 30;
    constexpr qint64 sent = qint64 { 96 } << 20;
    const QByteArray chunk(1 << 20, 'x');
    const QByteArray length = "Content-Length: " + QByteArray::number(declared) + "\r\n\r\n";
    struct Case {
        const char *label;
        QByteArray head;
    } cases[] = {
        { "sign-in", "POST /api/auth/sign-in/username HTTP/1.1\r\n" + length },
        { "an unknown address", "PUT /anywhere HTTP/1.1\r\n" + length },
        { "a photo upload",
            "POST " + upload + " HTTP/1.1\r\nContent-Type: image/jpeg\r\n" + length },
        { "waiting for 100-continue",
            "POST " + upload + " HTTP/1.1\r\nExpect: 100-continue\r\n" + length },
        { "a photo upload in one chunk of that size",
            "POST " + upload + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                + QByteArray::number(declared, 16) + "\r\n" },
    };
    for (const Case &c : cases) {
        resetPeakMemory();
        const qint64 before = peakMemoryKiB();
        RawClient raw(port);
        raw.send(c.head);
        // The client goes on sending as fast as the server takes it, and only then reads.
        qint64 written = 0;
        while (written < sent && raw.isOpen() && raw.received.isEmpty()) {
            raw.socket.write(chunk);
            written += chunk.size();
            (void)QTest::qWaitFor(
                [&] {
                    return raw.socket.bytesToWrite() == 0 || !raw.isOpen()
                        || !raw.received.isEmpty();
                },
                5000);
        }
        EXPECT_EQ(raw.answer(), 413) << c.label;
        EXPECT_EQ(QJsonDocument::fromJson(raw.body).object()[QStringLiteral("code")].toString(),
            QStringLiteral("PAYLOAD_TOO_LARGE"))
            << c.label;
        EXPECT_FALSE(raw.received.contains("100 Continue")) << c.label;
        EXPECT_TRUE(raw.waitClosed()) << c.label;
        EXPECT_LT(peakMemoryKiB() - before, 16 * 1024) << c.label << ", sent " << written;
    }
    // The refused upload did not use the address up.
    EXPECT_EQ(
        http("POST", QString::fromLatin1(upload), test::encodedImage("jpeg"), {}, "image/jpeg")
            .status,
        200);
}

TEST_F(DevServerTest, AnUploadToAnUnknownOrUsedAddressIsRefusedBeforeItsBody)
{
    const QByteArray used = uploadAddress().toLatin1();
    ASSERT_FALSE(used.isEmpty());
    ASSERT_EQ(http("POST", QString::fromLatin1(used), test::encodedImage("jpeg"), {}, "image/jpeg")
                  .status,
        200);

    const QByteArray length = "Content-Length: "
        + QByteArray::number(devserver::Limits::maxPhotoBytes - 1) + "\r\n\r\n";
    const QByteArray unknown = "POST /api/storage/upload/not-a-token HTTP/1.1\r\n";
    struct Case {
        const char *label;
        QByteArray head;
    } cases[] = {
        { "an unknown address", unknown + length },
        { "a used address", "POST " + used + " HTTP/1.1\r\n" + length },
        { "waiting for 100-continue", unknown + "Expect: 100-continue\r\n" + length },
        { "in chunks", unknown + "Transfer-Encoding: chunked\r\n\r\n" },
    };
    for (const Case &c : cases) {
        RawClient raw(port);
        raw.send(c.head);
        // Answered from the headers alone: the server holds none of the body, as none was sent.
        EXPECT_EQ(raw.answer(), 404) << c.label;
        EXPECT_EQ(QJsonDocument::fromJson(raw.body).object()[QStringLiteral("code")].toString(),
            QStringLiteral("NOT_FOUND"))
            << c.label;
        EXPECT_FALSE(raw.received.contains("100 Continue")) << c.label;
        // What the client sends anyway is dropped, and the connection closes.
        raw.send(QByteArray(64 * 1024, 'x'));
        EXPECT_TRUE(raw.waitClosed()) << c.label;
    }
}

TEST_F(DevServerTest, PhotoDownloadsGoOutAsTheirClientsTakeThem)
{
    const QByteArray photo = largeJpeg(devserver::Limits::maxPhotoBytes);
    const QByteArray request
        = "GET /api/storage/" + storedPhoto(photo).toLatin1() + " HTTP/1.1\r\n\r\n";
    // Clients that ask for the photo and do not read: the server holds a piece of it for each,
    // not the whole file.
    const qint64 before = allocatedBytes();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        clients.back()->stopReading();
        clients.back()->send(request);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(clients.begin(), clients.end(),
                [](const auto &client) { return client->socket.bytesAvailable() > 0; });
        },
        5000));
    QTest::qWait(100);
    // Half a MiB each at most, where each would hold what the kernel has not taken of 5 MiB.
    EXPECT_LT(allocatedBytes() - before, 8 * 512 * 1024);
    // Nor does the kernel hold more than a small send buffer for each (Linux doubles the 64 KiB
    // asked for), where it would grow it to megabytes for an answer nobody takes.
    for (const auto &client : clients) {
        const qint64 unsent = serverEndUnsent(client->socket);
        EXPECT_GT(unsent, 0) << "what the client's receive buffer did not take waits there";
        EXPECT_LE(unsent, 2 * 64 * 1024);
    }
    // Once they read, each gets the photo whole and as it is, and the connection stays.
    for (const auto &client : clients)
        client->resumeReading();
    for (const auto &client : clients) {
        ASSERT_EQ(client->answer(), 200);
        EXPECT_TRUE(client->body == photo);
        EXPECT_EQ(client->header("content-type"), "image/jpeg");
        EXPECT_EQ(client->header("x-content-type-options"), "nosniff");
    }
    clients.front()->send(request);
    EXPECT_EQ(clients.front()->answer(), 200);
    EXPECT_TRUE(clients.front()->body == photo);
}

TEST_F(DevServerTest, ALargeAnswerGoesOnWhileItsClientTakesItAndIsCutWhenItStops)
{
    const QByteArray photo = largeJpeg(devserver::Limits::maxPhotoBytes);
    const QByteArray request
        = "GET /api/storage/" + storedPhoto(photo).toLatin1() + " HTTP/1.1\r\n\r\n";
    RawClient slow(port, 4096);
    RawClient stalled(port, 4096);
    for (RawClient *client : { &slow, &stalled }) {
        client->stopReading();
        client->send(request);
    }
    // The slow client takes a part every 3 s, for three times the time limit.
    const Duration limit = testPolicy().headerTimeout;
    for (Duration waited {}; waited < 3 * limit; waited += seconds(3)) {
        slow.take(photo.size() / 12);
        time.advance(seconds(3));
    }
    slow.resumeReading();
    EXPECT_EQ(slow.answer(), 200);
    EXPECT_TRUE(slow.body == photo) << slow.body.size() << " of " << photo.size();
    // The other took nothing since the kernel's first share: cut, not sent the rest.
    stalled.resumeReading();
    EXPECT_TRUE(stalled.waitClosed());
    EXPECT_LT(stalled.received.size(), photo.size());
}

TEST_F(DevServerTest, ABodyWithinItsLimitIsTakenAfterOneHundredContinue)
{
    RawClient raw(port);
    raw.send("POST /api/auth/sign-in/username HTTP/1.1\r\nExpect: 100-continue\r\n"
             "Content-Length: 2\r\n\r\n");
    EXPECT_EQ(raw.answer(), 100);
    raw.send("{}");
    EXPECT_EQ(raw.answer(), 400);
    // The connection stays for the next request.
    raw.send("GET /elsewhere HTTP/1.1\r\n\r\n");
    EXPECT_EQ(raw.answer(), 404);
    // A chunked body, whose length is not known beforehand, is taken too.
    raw.send("POST /elsewhere HTTP/1.1\r\nExpect: 100-continue\r\n"
             "Transfer-Encoding: chunked\r\n\r\n");
    EXPECT_EQ(raw.answer(), 100);
    raw.send("2\r\n{}\r\n0\r\n\r\n");
    EXPECT_EQ(raw.answer(), 404);
    EXPECT_TRUE(raw.isOpen());
}

TEST_F(DevServerTest, LinesThatEndInABareLineFeedAreRefusedAtOnce)
{
    struct Case {
        const char *label;
        QByteArray request;
    } cases[] = {
        { "every line", "GET /elsewhere HTTP/1.1\nHost: 127.0.0.1\n\n" },
        { "one header", "GET /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\n\r\n" },
        { "the request line, the rest still to come", "GET /elsewhere HTTP/1.1\n" },
        { "a bare CR inside a header", "GET /elsewhere HTTP/1.1\r\nHost: 127\r0\r\n\r\n" },
    };
    for (const Case &c : cases) {
        RawClient raw(port);
        raw.send(c.request);
        // No time passes: the answer does not wait for the header limit.
        EXPECT_EQ(raw.answer(), 400) << c.label;
        EXPECT_TRUE(raw.waitClosed()) << c.label;
    }
}

TEST_F(DevServerTest, ChunkedBodiesAreTakenWithExtensionsAndTrailersDropped)
{
    ASSERT_EQ(signUp(QStringLiteral("river7"), QStringLiteral("river@example.com")).status, 200);
    const QByteArray head
        = "POST /api/auth/sign-in/username HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray body = R"({"username":"river7","password":"password1"})";
    const QByteArray rest = body.mid(10);
    const QByteArray restSize = QByteArray::number(rest.size(), 16).toUpper();
    // All sent at once: each must end exactly where it should for the next to be read.
    RawClient raw(port);
    raw.send(head + QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n" // plain
        + head + "000a;part=1\r\n" + body.left(10) + "\r\n" + restSize + " ; last ; q=\"a b\"\r\n"
        + rest + "\r\n0;end\r\n\r\n" // extensions, upper case and leading zeros
        + head + "a\r\n" + body.left(10) + "\r\n" + restSize + "\r\n" + rest
        + "\r\n0\r\nX-Checksum: 1\r\nX-Other: two\r\n\r\n" // trailers
        + "GET /elsewhere HTTP/1.1\r\n\r\n");
    for (const char *label : { "plain", "extensions", "trailers" }) {
        EXPECT_EQ(raw.answer(), 200) << label;
        EXPECT_FALSE(raw.header("set-auth-token").isEmpty()) << label;
    }
    EXPECT_EQ(raw.answer(), 404);
}

TEST_F(DevServerTest, BrokenOrUnsupportedFramingIsRefused)
{
    const QByteArray chunked = "POST /elsewhere HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray signIn
        = "POST /api/auth/sign-in/username HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    constexpr qint64 half = devserver::Limits::maxAuthBody / 2;
    const auto coded = [](const QByteArray &codings) {
        return "POST /elsewhere HTTP/1.1\r\nTransfer-Encoding: " + codings + "\r\n\r\n0\r\n\r\n";
    };
    struct Case {
        const char *label;
        QByteArray request;
        int status;
    } cases[] = {
        { "a size that is no number", chunked + "zz\r\n", 400 },
        { "a negative size", chunked + "-5\r\nhello\r\n0\r\n\r\n", 400 },
        { "a size written as in C", chunked + "0x5\r\nhello\r\n0\r\n\r\n", 400 },
        { "a blank before the size", chunked + " 5\r\nhello\r\n0\r\n\r\n", 400 },
        { "no size", chunked + "\r\nhello\r\n0\r\n\r\n", 400 },
        { "seventeen digits", chunked + "00000000000000005\r\nhello\r\n0\r\n\r\n", 400 },
        { "a size line ending in a bare LF", chunked + "5\nhello\r\n0\r\n\r\n", 400 },
        { "more data than its size", chunked + "5\r\nhello!\r\n0\r\n\r\n", 400 },
        { "endless extensions", chunked + "5;" + QByteArray(20 * 1024, 'x'), 400 },
        { "endless trailers", chunked + "0\r\nX-Filler: " + QByteArray(20 * 1024, 'x'), 431 },
        { "a chunk past the limit, before its data",
            signIn + QByteArray::number(devserver::Limits::maxAuthBody + 1, 16) + "\r\n", 413 },
        { "chunks that add up past the limit",
            signIn + QByteArray::number(half, 16) + "\r\n" + QByteArray(half, ' ') + "\r\n"
                + QByteArray::number(half + 1, 16) + "\r\n",
            413 },
        { "a size beyond 64 bits of memory", chunked + "ffffffffffffffff\r\n", 413 },
        { "a length and chunks",
            "POST /elsewhere HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
            "5\r\nhello\r\n0\r\n\r\n",
            400 },
        { "chunked twice", coded("chunked, chunked"), 400 },
        { "a coding before chunked", coded("gzip, chunked"), 501 },
        { "no chunked at all", coded("gzip"), 501 },
        { "chunks in HTTP/1.0",
            "POST /elsewhere HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400 },
    };
    for (const Case &c : cases) {
        RawClient raw(port);
        raw.send(c.request);
        EXPECT_EQ(raw.answer(), c.status) << c.label;
        EXPECT_TRUE(raw.waitClosed()) << c.label;
    }
}

TEST_F(DevServerTest, AccountRequestsAreTakenWithADeclaredLengthOrInChunks)
{
    for (const bool chunked : { false, true }) {
        const QByteArray name = chunked ? "chunks" : "length";
        RawClient raw(port);
        // A sign-up exactly at the body limit (padded with blanks, which JSON ignores).
        QByteArray signUp = R"({"email":")" + name + R"(@example.com","password":"password1",)"
            + R"("username":")" + name + R"(","name":"x"})";
        signUp += QByteArray(devserver::Limits::maxAuthBody - signUp.size(), ' ');
        raw.send(rawRequest("POST", "/api/auth/sign-up/email", signUp, chunked));
        EXPECT_EQ(raw.answer(), 200) << name.data();
        raw.send(rawRequest("POST", "/api/auth/sign-in/username",
            R"({"username":")" + name + R"(","password":"password1"})", chunked));
        ASSERT_EQ(raw.answer(), 200) << name.data();
        const QByteArray bearer = "Authorization: Bearer " + raw.header("set-auth-token") + "\r\n";
        raw.send(rawRequest("GET", "/api/auth/convex/token", {}, chunked, bearer));
        EXPECT_EQ(raw.answer(), 200) << name.data();
        EXPECT_TRUE(QJsonDocument::fromJson(raw.body).object().contains(QStringLiteral("token")));
        raw.send(rawRequest("POST", "/api/auth/sign-out", "{}", chunked, bearer));
        EXPECT_EQ(raw.answer(), 200) << name.data();
        raw.send(rawRequest("GET", "/api/auth/convex/token", {}, chunked, bearer));
        EXPECT_EQ(raw.answer(), 401) << name.data();
        // One byte more is refused.
        raw.send(rawRequest("POST", "/api/auth/sign-up/email", signUp + ' ', chunked));
        EXPECT_EQ(raw.answer(), 413) << name.data();
    }
}

TEST_F(DevServerTest, WrongPasswordSignInsDoNotHoldUpAnotherClientsMutation)
{
    startServer(devserver::Policy {}); // the real hashing cost
    ASSERT_EQ(signUp(QStringLiteral("river7"), QStringLiteral("river@example.com")).status, 200);
    auto writer = signedInClient(QStringLiteral("writer"));

    // The time of one hash on this machine, as the server does it.
    const QByteArray salt(16, 's');
    qint64 oneHashMs = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, "password1", salt,
            devserver::Policy {}.passwordIterations, 32);
        oneHashMs = std::min(oneHashMs, clock.elapsed());
    }

    std::vector<std::unique_ptr<RawClient>> signIns;
    const QByteArray body = R"({"username":"river7","password":"wrong-password"})";
    for (int i = 0; i < 16; ++i) {
        signIns.push_back(std::make_unique<RawClient>(port));
        signIns.back()->send("POST /api/auth/sign-in/username HTTP/1.1\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }
    qint64 slowestMs = 0;
    for (std::uint32_t id = 0; id < 5; ++id) {
        QElapsedTimer clock;
        clock.start();
        writer->send(mutation(id, "presence:heartbeat",
            { { "device", "d" }, { "state", "online" }, { "lastInputAt", 0.0 } }));
        ASSERT_EQ(writer->nextOf("MutationResponse")["success"], true);
        slowestMs = std::max(slowestMs, clock.elapsed());
    }
    // The sign-ins were still being hashed while the mutations ran.
    const auto answered = std::count_if(signIns.begin(), signIns.end(),
        [](const auto &c) { return c->received.contains("\r\n\r\n"); });
    EXPECT_LT(answered, 16);
    EXPECT_LT(slowestMs, oneHashMs) << "one hash takes " << oneHashMs << " ms";
    for (const auto &signIn : signIns)
        EXPECT_EQ(signIn->answer(), 401);
}

TEST_F(DevServerTest, ASignInWhoseClientLeavesDuringTheHashIsDropped)
{
    startServer(devserver::Policy {});
    ASSERT_EQ(signUp(QStringLiteral("river7"), QStringLiteral("river@example.com")).status, 200);
    const QByteArray body = R"({"username":"river7","password":"password1"})";
    for (int i = 0; i < 8; ++i) {
        RawClient leaving(port);
        leaving.send("POST /api/auth/sign-in/username HTTP/1.1\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QTest::qWait(i); // gone before, during or after the server takes the request
    }
    // The server lives on (the sanitizer build would catch a use after free) and answers.
    EXPECT_EQ(http("POST", QStringLiteral("/api/auth/sign-in/username"), body).status, 200);
    server.reset(); // with hashes possibly still running
}

TEST_F(DevServerTest, AClientThatStopsReadingIsClosedWhileOthersKeepTheirPace)
{
    devserver::Policy policy = testPolicy();
    policy.maxUnsentBytes = 64 * 1024;
    startServer(policy);
    auto bob = signedInClient(QStringLiteral("bob"));
    const QString carolToken = identityToken(
        signUp(QStringLiteral("carol"), QStringLiteral("carol@example.com")).authToken);
    const auto authenticate = [&] {
        return Json { { "type", "Authenticate" }, { "baseVersion", 0 }, { "tokenType", "User" },
            { "value", toJsonString(carolToken) } };
    };
    const auto subscribe = [](int id, const char *path) {
        return Json { { "modifications",
                          { { { "args", { Json::object() } }, { "type", "Add" }, { "queryId", id },
                              { "udfPath", path } } } },
            { "type", "ModifyQuerySet" }, { "baseVersion", id }, { "newVersion", id + 1 } };
    };
    Json bobId;
    {
        WsClient carol(wsUrl());
        carol.send(authenticate());
        carol.send(mutation(0, "invites:create"));
        const Json invite = carol.nextOf("MutationResponse");
        bob->send(mutation(0, "invites:redeem", { { "token", invite["result"]["token"] } }));
        ASSERT_EQ(bob->nextOf("MutationResponse")["result"]["ok"], true);
        carol.send(subscribe(0, "friends:list"));
        while (!bobId.is_string()) {
            const Json t = carol.nextOf("Transition");
            ASSERT_FALSE(t.is_null());
            if (!t["modifications"].empty())
                bobId = t["modifications"][0]["value"][0]["id"];
        }
    }
    bob->send(mutation(1, "presence:heartbeat",
        { { "device", "d" }, { "state", "online" }, { "lastInputAt", 0.0 } }));
    ASSERT_EQ(bob->nextOf("MutationResponse")["success"], true);
    bob->send(subscribe(1, "bumps:inbox"));
    bob->nextOf("Transition");

    // Carol bumps Bob over and over and never reads: the answers to her pile up far beyond the
    // limit (the fresh results of her subscription wait until she reads; answers cannot).
    LogCapture log;
    RawClient carol(port, 4096);
    carol.send("GET /api/sync HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n");
    ASSERT_EQ(carol.answer(), 101);
    carol.stopReading();
    QByteArray frames = clientFrame(authenticate()) + clientFrame(subscribe(0, "bumps:sent"));
    constexpr int bumps = 400;
    for (int i = 0; i < bumps; ++i)
        frames += clientFrame(mutation(std::uint32_t(i), "bumps:send",
            { { "to", bobId }, { "tier", 1.0 }, { "localHour", 12.0 } }));
    // Then she asks for her list of sent bumps again and again: each answer carries all of it.
    for (std::uint32_t version = 1; version < 40; version += 2) {
        const auto change = [](std::uint32_t base, const char *type) {
            Json item = { { "type", type }, { "queryId", 1 } };
            if (item["type"] == "Add") {
                item["udfPath"] = "bumps:sent";
                item["args"] = { Json::object() };
            }
            return clientFrame({ { "type", "ModifyQuerySet" }, { "baseVersion", base },
                { "newVersion", base + 1 }, { "modifications", { item } } });
        };
        frames += change(version, "Add") + change(version + 1, "Remove");
    }
    carol.send(frames);

    EXPECT_TRUE(QTest::qWaitFor(
        [] { return !LogCapture::lines().filter(QStringLiteral("does not read")).isEmpty(); },
        10000));
    // The close waits for her a while, then she is cut (which she notices only if she reads).
    QTest::qWait(50);
    EXPECT_EQ(server->connectionCount(), 2);
    time.advance(policy.closeGrace);
    EXPECT_TRUE(QTest::qWaitFor([this] { return server->connectionCount() == 1; }, 5000));

    // She comes back and starts afresh, with what she sent until she was closed.
    WsClient again(wsUrl());
    again.send(authenticate());
    again.send(subscribe(0, "bumps:sent"));
    Json sentList;
    while (sentList.is_null()) {
        const Json t = again.nextOf("Transition");
        ASSERT_FALSE(t.is_null());
        if (!t["modifications"].empty())
            sentList = t["modifications"][0]["value"];
    }
    ASSERT_TRUE(sentList.is_array());
    EXPECT_GT(sentList.size(), 1U);

    // Bob kept his pace: every bump that went through reached him, and his writes are answered.
    std::size_t inbox = 0;
    while (inbox < sentList.size()) {
        const Json transition = bob->nextOf("Transition");
        ASSERT_FALSE(transition.is_null()) << "Bob saw " << inbox << " bumps";
        for (const Json &m : transition["modifications"]) {
            if (m["queryId"] == 1)
                inbox = m["value"].size();
        }
    }
    EXPECT_EQ(inbox, sentList.size());
    bob->send(mutation(2, "presence:heartbeat",
        { { "device", "d" }, { "state", "online" }, { "lastInputAt", 1.0 } }));
    EXPECT_EQ(bob->nextOf("MutationResponse")["success"], true);
}

} // namespace

namespace {

/// A raw client that has completed the WebSocket handshake at /api/sync.
std::unique_ptr<RawClient> upgraded(quint16 port, int receiveBuffer = 0)
{
    auto client = std::make_unique<RawClient>(port, receiveBuffer);
    client->send("GET /api/sync HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                 "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_EQ(client->answer(), 101);
    return client;
}

/// Waits for the next frame of `client` with `opcode`, skipping others; its payload, or none.
std::optional<QByteArray> nextFrame(RawClient &client, int opcode)
{
    std::optional<QByteArray> found;
    (void)QTest::qWaitFor(
        [&] {
            while (auto frame = takeFrame(client.received)) {
                if (frame->first == opcode) {
                    found = frame->second;
                    return true;
                }
            }
            return false;
        },
        5000);
    return found;
}

/// Holds RLIMIT_NOFILE at the lowest free descriptor, so that this process can open no other
/// file or socket, until destroyed.
class NoSpareDescriptors {
public:
    NoSpareDescriptors()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit low = m_saved;
        low.rlim_cur = rlim_t(lowestFree);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        EXPECT_LT(::dup(0), 0);
    }
    ~NoSpareDescriptors() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved {};
};

/// CPU time this process has used, user and system.
std::chrono::microseconds cpuTime()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

/// CPU time of the calling thread, user and system: on the thread that runs the server, the
/// server's, whatever the test's other threads spend.
std::chrono::microseconds threadCpuTime()
{
    rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

/// A client of the real-time endpoint that, from a thread of its own, sends `opening` and then
/// `frame` over and over, as fast as the server takes them, until its connection ends or it is
/// destroyed. What the server sends it arrives in `client()` on the test's thread.
class Flooder {
public:
    Flooder(quint16 port, const QByteArray &opening, const QByteArray &frame)
        : m_client(upgraded(port))
    {
        // A descriptor of its own: the client's socket may close its one when the server ends
        // the connection, while the thread still sends.
        const int fd = ::dup(int(m_client->socket.socketDescriptor()));
        m_thread = std::thread([this, fd, opening, block = frame.repeated(4096)] {
            const QByteArray *bytes = opening.isEmpty() ? &block : &opening;
            qsizetype at = 0;
            while (!m_stop) {
                const ssize_t sent = ::send(fd, bytes->constData() + at, size_t(bytes->size() - at),
                    MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    break; // the connection has ended
                if (sent < 0) {
                    pollfd writable { fd, POLLOUT, 0 };
                    ::poll(&writable, 1, 10);
                    continue;
                }
                at += sent;
                if (at == bytes->size()) {
                    bytes = &block;
                    at = 0;
                }
            }
            ::close(fd);
        });
    }
    Flooder(const Flooder &) = delete;
    Flooder &operator=(const Flooder &) = delete;
    ~Flooder()
    {
        m_stop = true;
        m_thread.join();
    }

    RawClient &client() { return *m_client; }

private:
    std::unique_ptr<RawClient> m_client;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

} // namespace

TEST_F(DevServerTest, FramesThatBreakTheWebSocketStandardFailTheConnection)
{
    const QByteArray event = R"({"type":"Event","eventType":"x","event":{}})";
    struct Case {
        const char *label;
        QByteArray bytes;
        int closeCode;
    } cases[] = {
        { "a frame that is not masked", frame(0x81, event, false), 1002 },
        { "a reserved bit", frame(0xC1, event), 1002 },
        { "a reserved opcode", frame(0x83, event), 1002 },
        { "a continuation of nothing", frame(0x80, event), 1002 },
        { "a fragmented ping", frame(0x09, "x"), 1002 },
        { "text that is not UTF-8", frame(0x81, "\xff\xfe"), 1007 },
        { "a message declared over the limit", frame(0x81, {}, true, std::int64_t { 1 } << 30),
            1009 },
    };
    for (const Case &c : cases) {
        auto client = upgraded(port);
        client->send(c.bytes);
        const auto close = nextFrame(*client, 0x8);
        ASSERT_TRUE(close) << c.label;
        EXPECT_EQ(closeCode(*close), c.closeCode) << c.label;
        // The server is done with it: the client sees its side end without closing its own.
        EXPECT_TRUE(client->waitClosed()) << c.label;
        client.reset();
        EXPECT_TRUE(QTest::qWaitFor([this] { return server->openConnections() == 0; }, 5000))
            << c.label;
    }

    // What the standard allows goes through: a message in two fragments with a ping between.
    auto client = upgraded(port);
    const QByteArray message = QByteArray::fromStdString(Json { { "type", "ModifyQuerySet" },
        { "baseVersion", 0 }, { "newVersion", 1 },
        { "modifications", Json::array() } }.dump());
    client->send(frame(0x01, message.left(10)) + frame(0x89, "hi") + frame(0x80, message.mid(10)));
    EXPECT_EQ(nextFrame(*client, 0xA), QByteArray("hi"));
    const auto transition = nextFrame(*client, 0x1);
    ASSERT_TRUE(transition);
    EXPECT_EQ(Json::parse(transition->toStdString())["type"], "Transition");
    // A close from the client is answered with its code, and the server ends the connection.
    client->send(frame(0x88, QByteArray("\x03\xe8", 2)));
    const auto answer = nextFrame(*client, 0x8);
    ASSERT_TRUE(answer);
    EXPECT_EQ(closeCode(*answer), 1000);
    EXPECT_TRUE(client->waitClosed());

    // An upgrade to an address that is not the real-time endpoint is not taken.
    RawClient elsewhere(port);
    elsewhere.send(
        "GET /api/other/x/sync HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_EQ(elsewhere.answer(), 404);
}

TEST_F(DevServerTest, OutOfFileDescriptorsTheListenerWaitsASecondAndServesTheOthersMeanwhile)
{
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' runtime opens descriptors of its own to check what it meets for the first
    // time, and takes the failure for a fault of the program; the plain build runs this test.
    GTEST_SKIP() << "needs a process that can run out of descriptors alone";
#endif
    RawClient existing(port);
    ASSERT_TRUE(QTest::qWaitFor([this] { return server->openConnections() == 1; }, 5000));
    // Connected before the descriptors run out; the server has not taken them yet.
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(std::make_unique<RawClient>(port));
    {
        NoSpareDescriptors limit;
        for (const auto &client : waiting)
            client->send("GET /elsewhere HTTP/1.1\r\n\r\n");
        // The listener gives up on them for now instead of waking for them over and over.
        const auto before = cpuTime();
        QTest::qWait(200);
        const auto used = cpuTime() - before;
        EXPECT_LT(used, std::chrono::milliseconds(60)) << "busy while out of descriptors";
        existing.send("GET /elsewhere HTTP/1.1\r\n\r\n");
        EXPECT_EQ(existing.answer(), 404);
        EXPECT_EQ(server->openConnections(), 1);
    }
    // Descriptors are free again; the listener looks a second after it failed.
    time.advance(testPolicy().acceptRetry - seconds(0.1));
    EXPECT_EQ(server->openConnections(), 1);
    time.advance(seconds(0.1));
    EXPECT_EQ(server->openConnections(), 4);
    for (const auto &client : waiting)
        EXPECT_EQ(client->answer(), 404);
}

TEST_F(DevServerTest, AReaderThatStallsAndResumesIsBroughtToTheCurrentResults)
{
    // Bob's inbox holds `before` bumps when he stops reading for 30 s and `more` arrive
    // meanwhile, the last `sent` of them through Alice's connection, so that the server pushes
    // results while he does not read. Then he reads again, either sending a message first (what
    // he missed must come before its answer) or only reading: having taken what the kernel
    // held, he must be brought current with nothing else happening. The second row is the size
    // at which an outside run measured it: thousands of bumps, and with the kernel's own
    // buffers, more than a megabyte of older results held for him.
    struct Case {
        int before;
        int more;
        int sent;
        int receiveBuffer;
        bool asksFirst;
    } const cases[] = { { 300, 100, 100, 4096, true }, { 1200, 8000, 100, 0, false } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before + c.more);
        const QString suffix = QString::number(c.before);
        const QByteArray bobSession = signUp(
            QStringLiteral("bob") + suffix, QStringLiteral("bob%1@example.com").arg(suffix))
                                          .authToken;
        auto alice = signedInClient(QStringLiteral("alice") + suffix);
        Json bobId;
        Json aliceId;
        {
            WsClient bob(wsUrl());
            bob.send({ { "type", "Authenticate" }, { "baseVersion", 0 }, { "tokenType", "User" },
                { "value", toJsonString(identityToken(bobSession)) } });
            alice->send(mutation(0, "invites:create"));
            const Json invite = alice->nextOf("MutationResponse");
            bob.send(mutation(0, "invites:redeem", { { "token", invite["result"]["token"] } }));
            aliceId = bob.nextOf("MutationResponse")["result"]["friend"]["id"];
            while (!bobId.is_string()) {
                const Json t = alice->nextOf("Transition");
                ASSERT_FALSE(t.is_null());
                if (!t["modifications"].empty() && !t["modifications"][0]["value"].empty())
                    bobId = t["modifications"][0]["value"][0]["id"];
            }
        }
        // Bob stays online from another device, so every bump is delivered, none held.
        const auto bobBeats = [&] {
            server->functions().run(QStringLiteral("presence:heartbeat"),
                { { "device", "phone" }, { "state", "online" }, { "lastInputAt", 0.0 } },
                toQString(bobId));
        };
        bobBeats();
        // A large inbox: every result Bob is sent carries all of it.
        const Json bump = { { "to", bobId }, { "tier", 1.0 }, { "localHour", 12.0 } };
        for (int i = 0; i < c.before; ++i)
            server->functions().run(QStringLiteral("bumps:send"), bump, toQString(aliceId));

        const Json authenticate = { { "type", "Authenticate" }, { "baseVersion", 0 },
            { "tokenType", "User" }, { "value", toJsonString(identityToken(bobSession)) } };
        const Json subscribeInbox
            = { { "type", "ModifyQuerySet" }, { "baseVersion", 0 }, { "newVersion", 1 },
                  { "modifications",
                      { { { "type", "Add" }, { "queryId", 0 }, { "udfPath", "bumps:inbox" },
                          { "args", { Json::object() } } } } } };
        auto bob = upgraded(port, c.receiveBuffer);
        bob->send(clientFrame(authenticate) + clientFrame(subscribeInbox));
        Json inbox = Json::array();
        std::optional<std::size_t> inboxWhenAdded;
        int transitions = 0;
        const auto readBob = [&](std::size_t until) {
            return bob->waitFor([&] {
                while (auto frame = takeFrame(bob->received)) {
                    Json message = Json::parse(frame->second.toStdString());
                    if (message["type"] != "Transition")
                        continue;
                    ++transitions;
                    for (Json &m : message["modifications"]) {
                        if (m["queryId"] == 0)
                            inbox = std::move(m["value"]);
                        else if (!inboxWhenAdded)
                            inboxWhenAdded = inbox.size();
                    }
                }
                return inbox.size() >= until;
            });
        };
        ASSERT_TRUE(readBob(c.before));

        // Bob stops reading while Alice bumps him: all the results far more than the server
        // would hold.
        bob->stopReading();
        for (int i = 0; i < c.more - c.sent; ++i)
            server->functions().run(QStringLiteral("bumps:send"), bump, toQString(aliceId));
        for (int i = 0; i < c.sent; ++i)
            alice->send(mutation(std::uint32_t(1 + i), "bumps:send", bump));
        for (int i = 0; i < c.sent; ++i)
            ASSERT_EQ(alice->nextOf("MutationResponse")["success"], true);
        for (int s = 0; s < 30; ++s) {
            time.advanceSeconds(1);
            if (s % 10 == 0)
                bobBeats();
        }
        QTest::qWait(20);
        ASSERT_TRUE(bob->isOpen()) << "Bob was closed";

        // Before he reads again he may add a query: its answer carries the current time stamp,
        // so it comes after what he missed.
        if (c.asksFirst) {
            bob->send(clientFrame(
                { { "type", "ModifyQuerySet" }, { "baseVersion", 1 }, { "newVersion", 2 },
                    { "modifications",
                        { { { "type", "Add" }, { "queryId", 1 }, { "udfPath", "auth:me" },
                            { "args", { Json::object() } } } } } }));
        }

        // He reads again, and no time passes and nobody writes: a few results the kernel held,
        // then the current one.
        const std::size_t all = std::size_t(c.before) + std::size_t(c.more);
        transitions = 0;
        bob->resumeReading();
        EXPECT_TRUE(readBob(all)) << "Bob saw " << inbox.size() << " bumps";
        EXPECT_EQ(inbox.size(), all);
        EXPECT_LT(transitions, 20);
        if (c.asksFirst) {
            EXPECT_TRUE(bob->waitFor([&] {
                readBob(0);
                return inboxWhenAdded.has_value();
            }));
            EXPECT_EQ(inboxWhenAdded, all);
        }

        // What he holds is what a fresh subscription gets.
        auto fresh = upgraded(port);
        fresh->send(clientFrame(authenticate) + clientFrame(subscribeInbox));
        Json current;
        EXPECT_TRUE(fresh->waitFor([&] {
            while (auto frame = takeFrame(fresh->received)) {
                Json message = Json::parse(frame->second.toStdString());
                for (Json &m : message.value("modifications", Json::array()))
                    current = std::move(m["value"]);
            }
            return current.size() == all;
        }));
        EXPECT_TRUE(current == inbox) << "a fresh subscription differs";
    }
}

TEST_F(DevServerTest, ConnectionsBeyondTheCapAreRefusedAtOnce)
{
    devserver::Policy policy = testPolicy();
    policy.maxConnections = 3;
    startServer(policy);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(QTest::qWaitFor([this] { return server->openConnections() == 3; }, 5000));

    RawClient refused(port);
    EXPECT_EQ(refused.answer(), 503);
    EXPECT_EQ(QJsonDocument::fromJson(refused.body).object()[QStringLiteral("code")].toString(),
        QStringLiteral("TOO_MANY_CONNECTIONS"));
    EXPECT_TRUE(refused.waitClosed());

    clients.pop_back();
    ASSERT_TRUE(QTest::qWaitFor([this] { return server->openConnections() == 2; }, 5000));
    RawClient next(port);
    next.send("GET /elsewhere HTTP/1.1\r\n\r\n");
    EXPECT_EQ(next.answer(), 404);
}

TEST_F(DevServerTest, SignInsBeyondTheQueueOfWaitingHashesAreRefused)
{
    devserver::Policy policy; // the real hashing cost
    policy.hashThreads = 1;
    policy.maxWaitingHashes = 1;
    startServer(policy);
    ASSERT_EQ(signUp(QStringLiteral("river7"), QStringLiteral("river@example.com")).status, 200);
    const QByteArray body = R"({"username":"river7","password":"wrong-password"})";
    std::vector<std::unique_ptr<RawClient>> signIns;
    for (int i = 0; i < 3; ++i) {
        signIns.push_back(std::make_unique<RawClient>(port));
        signIns.back()->send("POST /api/auth/sign-in/username HTTP/1.1\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }
    std::map<int, int> statuses;
    QString code;
    for (const auto &signIn : signIns) {
        const int status = signIn->answer();
        ++statuses[status];
        if (status == 503)
            code
                = QJsonDocument::fromJson(signIn->body).object()[QStringLiteral("code")].toString();
    }
    // One hashing, one waiting, the third refused at once.
    EXPECT_EQ(statuses, (std::map<int, int> { { 401, 2 }, { 503, 1 } }));
    EXPECT_EQ(code, QStringLiteral("TOO_MANY_SIGN_INS"));
}

TEST_F(DevServerTest, SignUpsWhoseClientsLeftGiveUpTheirPlaceAmongTheWaitingHashes)
{
    devserver::Policy policy = testPolicy();
    policy.hashThreads = 1;
    policy.maxWaitingHashes = 3;
    startServer(policy);
    Gate busy;
    QObject holder;
    ASSERT_TRUE(server->workers().run(&holder, busy.work(), [](int) {}));
    const auto signUpRequest = [](const QByteArray &name) {
        return rawRequest("POST", "/api/auth/sign-up/email",
            R"({"email":")" + name + R"(@example.com","password":"password1","username":")" + name
                + R"(","name":"x"})",
            false);
    };
    // More sign-ups than may wait; once the server holds them all, every client goes.
    std::vector<std::unique_ptr<RawClient>> gone;
    for (int i = 0; i < policy.maxWaitingHashes + 2; ++i) {
        gone.push_back(std::make_unique<RawClient>(port));
        gone.back()->send(signUpRequest("gone" + QByteArray::number(i)));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return server->openConnections() == int(gone.size())
                && server->workers().unfinished() == 1 + policy.maxWaitingHashes;
        },
        5000));
    gone.clear();
    ASSERT_TRUE(QTest::qWaitFor([this] { return server->openConnections() == 0; }, 5000));
    EXPECT_EQ(server->workers().unfinished(), 1);

    RawClient genuine(port);
    genuine.send(signUpRequest("river7"));
    // Waiting its turn (or already refused), before the hash thread is let go.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return server->workers().unfinished() == 2 || !genuine.received.isEmpty(); }, 5000));
    busy.open();
    EXPECT_EQ(genuine.answer(), 200) << genuine.body.constData();
    // None of the departed sign-ups made an account: their names are free.
    RawClient again(port);
    again.send(signUpRequest("gone0"));
    EXPECT_EQ(again.answer(), 200);
}

TEST(WorkerPoolTest, WorkWhoseContextWentIsTakenOutOrRunsToItsEndUnanswered)
{
    devserver::WorkerPool pool(1, 1);
    Gate first;
    auto running = std::make_unique<QObject>();
    bool runningAnswered = false;
    ASSERT_TRUE(pool.run(running.get(), first.work(), [&](int) { runningAnswered = true; }));
    const auto ran = std::make_shared<std::atomic<bool>>(false);
    auto waiting = std::make_unique<QObject>();
    ASSERT_TRUE(pool.run(
        waiting.get(), [ran] { return int(ran->exchange(true)); }, [](int) {}));
    QObject staying;
    // One runs, one waits: there is no room for more.
    EXPECT_FALSE(pool.run(
        &staying, [] { return 0; }, [](int) {}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.entered() == 1; }, 5000));

    // Both contexts go: the waiting work leaves the queue, the running one stays counted.
    running.reset();
    waiting.reset();
    EXPECT_EQ(pool.unfinished(), 1);
    std::optional<int> answer;
    ASSERT_TRUE(pool.run(
        &staying, [] { return 7; }, [&](int result) { answer = result; }));
    first.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_EQ(answer, 7);
    EXPECT_FALSE(*ran);
    EXPECT_FALSE(runningAnswered);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pool.unfinished() == 0; }, 5000));
}

TEST_F(DevServerTest, AConnectionOverItsRateIsRefused)
{
    const auto requests = [](int count) {
        QByteArray out;
        for (int i = 0; i < count; ++i)
            out += "GET /elsewhere HTTP/1.1\r\n\r\n";
        return out;
    };
    constexpr auto http = devserver::Limits::httpRequests;
    RawClient client(port);
    client.send(requests(int(http.burst)));
    for (int i = 0; i < int(http.burst); ++i)
        ASSERT_EQ(client.answer(), 404) << i;
    // A second later there is room for that second's share, and not one more.
    time.advanceSeconds(1);
    client.send(requests(int(http.perSecond) + 1));
    for (int i = 0; i < int(http.perSecond); ++i)
        ASSERT_EQ(client.answer(), 404) << i;
    EXPECT_EQ(client.answer(), 429);
    EXPECT_TRUE(client.waitClosed());

    constexpr auto ws = devserver::Limits::webSocketMessages;
    // Each batch ends with a message that is answered, so the server has read it whole.
    const auto answered = [](std::uint32_t version) {
        return clientFrame({ { "type", "ModifyQuerySet" }, { "baseVersion", version },
            { "newVersion", version + 1 }, { "modifications", Json::array() } });
    };
    // Messages and control frames draw on the same budget: a flood of empty pings costs the
    // server as much as one of messages.
    const struct {
        const char *label;
        QByteArray frame;
    } kinds[] = {
        { "messages",
            clientFrame({ { "type", "Event" }, { "eventType", "x" }, { "event", 0.0 } }) },
        { "pings", frame(0x89, {}) },
        { "pongs", frame(0x8A, {}) },
    };
    for (const auto &kind : kinds) {
        auto socket = upgraded(port);
        socket->send(kind.frame.repeated(int(ws.burst) - 1) + answered(0));
        ASSERT_TRUE(nextFrame(*socket, 0x1)) << kind.label;
        time.advanceSeconds(1);
        socket->send(kind.frame.repeated(int(ws.perSecond) - 1) + answered(1));
        ASSERT_TRUE(nextFrame(*socket, 0x1)) << kind.label;
        socket->send(kind.frame);
        const auto close = nextFrame(*socket, 0x8);
        ASSERT_TRUE(close) << kind.label;
        EXPECT_EQ(closeCode(*close), 1008) << kind.label;
        EXPECT_EQ(close->mid(2), "too many messages") << kind.label;
    }
}

TEST_F(DevServerTest, AFloodOfFramesIsClosedAtTheRateAndThenLeftUnread)
{
    // Frames cost the server a turn whatever they carry, so a client that sends them as fast as
    // it can is closed at the rate, even when they carry nothing and belong to one message. From
    // then on the server reads next to nothing more of it while it goes on sending, until the
    // cut.
    const struct {
        const char *label;
        QByteArray opening;
        QByteArray frame;
    } cases[] = {
        { "empty fragments of one message", frame(0x01, "{"), frame(0x00, {}) },
        { "one-byte fragments of one message", frame(0x01, "{"), frame(0x00, " ") },
        { "empty pings", {}, frame(0x89, {}) },
    };
    const devserver::Policy policy = testPolicy();
    for (const auto &c : cases) {
        Flooder flooder(port, c.opening, c.frame);
        const auto close = nextFrame(flooder.client(), 0x8);
        EXPECT_TRUE(close) << c.label;
        if (!close)
            continue;
        EXPECT_EQ(closeCode(*close), 1008) << c.label;
        EXPECT_EQ(close->mid(2), "too many messages") << c.label;

        // What the server spends while the flooder keeps on is what it still reads of it. A
        // plain event loop, not qWait, whose pauses between turns would hide what it spends.
        const auto before = threadCpuTime();
        QEventLoop loop;
        QTimer::singleShot(250, &loop, &QEventLoop::quit);
        loop.exec();
        const auto used = threadCpuTime() - before;
        EXPECT_LT(used, std::chrono::milliseconds(50)) << c.label;
        EXPECT_EQ(server->openConnections(), 1) << c.label;
        time.advance(policy.closeGrace);
        EXPECT_TRUE(flooder.client().waitClosed()) << c.label;
        EXPECT_TRUE(QTest::qWaitFor([this] { return server->openConnections() == 0; }, 5000))
            << c.label;
    }
}

TEST_F(DevServerTest, APingerThatDoesNotReadIsClosedAtTheUnsentLimit)
{
    devserver::Policy policy = testPolicy();
    policy.maxUnsentBytes = 8 * 1024;
    startServer(policy);
    LogCapture log;
    // It pings as much as its rate allows and never reads: the answers are more than the kernel
    // holds for it (its 4 KiB receive buffer and the server's 64 KiB send buffer).
    auto pinger = upgraded(port, 4096);
    pinger->stopReading();
    const QByteArray payload(125, 'p');
    const int pings = int(devserver::Limits::webSocketMessages.burst);
    pinger->send(frame(0x89, payload).repeated(pings));
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return !LogCapture::lines().filter(QStringLiteral("does not read")).isEmpty(); },
        10000));

    // When it reads at last it gets what the server held for it: answers up to the limit, then
    // the close. The pings after that were not answered.
    pinger->resumeReading();
    int pongs = 0;
    std::optional<QByteArray> close;
    (void)QTest::qWaitFor(
        [&] {
            while (auto frame = takeFrame(pinger->received)) {
                if (frame->first == 0x8) {
                    close = frame->second;
                    return true;
                }
                EXPECT_EQ(*frame, std::make_pair(0xA, payload));
                ++pongs;
            }
            return false;
        },
        5000);
    ASSERT_TRUE(close);
    EXPECT_EQ(closeCode(*close), 1008);
    EXPECT_EQ(close->mid(2), "too much unsent data");
    EXPECT_GT(pongs, 0);
    EXPECT_LT(pongs, pings);
    // It does not complete the close, so it is cut.
    time.advance(policy.closeGrace);
    EXPECT_TRUE(pinger->waitClosed());
}

TEST_F(DevServerTest, AMutationFromAConnectionClosedWhileCatchingUpIsNotApplied)
{
    devserver::Policy policy = testPolicy();
    policy.maxUnsentBytes = 32 * 1024;
    startServer(policy);
    LogCapture log;
    const HttpResult aliceUp = signUp(QStringLiteral("alice"), QStringLiteral("a@example.com"));
    const HttpResult bobUp = signUp(QStringLiteral("bob"), QStringLiteral("b@example.com"));
    const auto idOf = [](const HttpResult &up) {
        return up.json()[QStringLiteral("user")].toObject()[QStringLiteral("id")].toString();
    };
    const QString aliceId = idOf(aliceUp);
    const QString bobId = idOf(bobUp);
    devserver::BackendFunctions &functions = server->functions();
    const Json invite = functions.run(QStringLiteral("invites:create"), Json::object(), aliceId);
    functions.run(QStringLiteral("invites:redeem"), { { "token", invite["token"] } }, bobId);
    for (const QString &id : { aliceId, bobId })
        functions.run(QStringLiteral("presence:heartbeat"),
            { { "device", "d" }, { "state", "online" }, { "lastInputAt", 0.0 } }, id);
    const Json toBob = { { "to", toJsonString(bobId) }, { "tier", 1.0 }, { "localHour", 12.0 } };
    for (int i = 0; i < 100; ++i)
        functions.run(QStringLiteral("bumps:send"), toBob, aliceId);

    // Bob holds his inbox, takes it once, then stops reading while Alice bumps him: he falls
    // behind with less unsent than the limit, and what changed for him is only noted.
    auto bob = upgraded(port, 4096);
    bob->send(
        clientFrame({ { "type", "Authenticate" }, { "baseVersion", 0 }, { "tokenType", "User" },
            { "value", toJsonString(identityToken(bobUp.authToken)) } })
        + clientFrame({ { "type", "ModifyQuerySet" }, { "baseVersion", 0 }, { "newVersion", 1 },
            { "modifications",
                { { { "type", "Add" }, { "queryId", 0 }, { "udfPath", "bumps:inbox" },
                    { "args", { Json::object() } } } } } }));
    std::size_t inbox = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            while (auto frame = takeFrame(bob->received)) {
                const Json message = Json::parse(frame->second.toStdString());
                for (const Json &m : message["modifications"])
                    inbox = m["value"].size();
            }
            return inbox == 100;
        },
        5000));
    bob->stopReading();
    WsClient alice(wsUrl());
    alice.send({ { "type", "Authenticate" }, { "baseVersion", 0 }, { "tokenType", "User" },
        { "value", toJsonString(identityToken(aliceUp.authToken)) } });
    constexpr int bumps = 20;
    for (int i = 0; i < bumps; ++i)
        alice.send(mutation(std::uint32_t(i), "bumps:send", toBob));
    for (int i = 0; i < bumps; ++i)
        ASSERT_EQ(alice.nextOf("MutationResponse")["success"], true);
    // Meanwhile his inbox grew past what one transition may leave unsent.
    for (int i = 0; i < 300; ++i)
        functions.run(QStringLiteral("bumps:send"), toBob, aliceId);
    ASSERT_TRUE(LogCapture::lines().filter(QStringLiteral("does not read")).isEmpty());

    // He bumps Alice: bringing him current first crosses the limit and closes him, so his bump
    // could not be answered, and is not applied.
    bob->send(clientFrame(mutation(0, "bumps:send",
        { { "to", toJsonString(aliceId) }, { "tier", 1.0 }, { "localHour", 12.0 } })));
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return !LogCapture::lines().filter(QStringLiteral("does not read")).isEmpty(); },
        10000));
    EXPECT_EQ(functions.run(QStringLiteral("bumps:inbox"), Json::object(), aliceId), Json::array());
    EXPECT_EQ(functions.run(QStringLiteral("bumps:sent"), Json::object(), bobId), Json::array());
}
