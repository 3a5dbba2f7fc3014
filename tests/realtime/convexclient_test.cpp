// The client over a real WebSocket on 127.0.0.1, with time on a virtual clock.
#include "BumpCore/records.h"
#include "app/connection/convexbackend.h"
#include "app/connection/convexclient.h"
#include "app/connection/syncurl.h"
#include "app/connection/trustedroots.h"
#include "realtimefixtures.h"
#include "support/virtualtime.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstring>

using namespace zelko;
using namespace zelko::protocol;
using namespace zelko::test;

namespace {

const QString friendsList = QStringLiteral("friends:list");

// Reads one kind out of a received client message; std::get throws std::bad_variant_access when
// the message is another kind, so a wrong frame order fails the test instead of reading the wrong
// fields.
template<typename M> const M &as(const ClientMessage &message)
{
    return std::get<M>(message);
}

// Builds a Transition between two versions and leaves its last two optional fields empty. Tests
// pass a default-built `from` for the first transition a connection sees, and chain later ones
// from the previous `to`.
Transition transition(StateVersion from, StateVersion to, std::vector<StateModification> mods = {})
{
    return Transition { from, to, std::move(mods), std::nullopt, std::nullopt };
}

// Each test gets its own scripted server, virtual clock, fake auth provider and client. The client
// is held by unique_ptr so tests can destroy it partway, and SetUp can be called again to build a
// fresh one.
class ClientTest : public ::testing::Test {
protected:
    ScriptedServer server;
    VirtualTime time;
    FakeProvider provider;
    std::unique_ptr<ConvexClient> client;

    void SetUp() override
    {
        ConvexClient::Options options;
        // A fixed draw makes every delay the client derives from it the same on each run, which is
        // what lets reconnect() rely on one fixed advance of the clock.
        options.random = [] { return 0.5; };
        // The same VirtualTime object fills both clock roles of the constructor, so nothing timed
        // happens until a test moves it. The address is plain http with a path; the
        // first-connection test shows the socket still ends up on /api/sync.
        client = std::make_unique<ConvexClient>(
            server.httpUrl(QStringLiteral("/some/path")), provider, time, time, std::move(options));
    }

    /// Lets the client open its first connection and send "Connect".
    void connectFirst()
    {
        // The first connection attempt waits on the virtual clock, so no socket opens until the
        // timers due now are run.
        time.runDue();
        ASSERT_TRUE(server.waitForMessages(1));
        ASSERT_TRUE(waitUntil([&] { return client->isConnected(); }));
    }

    /// After a failure, runs the backoff wait and lets the client connect again.
    void reconnect(std::size_t connections)
    {
        // The clock is moved only once the client reports itself disconnected, so the fifteen
        // seconds are spent after the failure was seen rather than before it.
        ASSERT_TRUE(waitUntil([&] { return !client->isConnected(); }));
        time.advanceSeconds(15);
        // `connections` counts every connection the server has accepted so far, old ones included:
        // passing 2 means "the first reconnection". The one message awaited is the Connect on that
        // newest connection.
        ASSERT_TRUE(server.waitForConnections(connections));
        ASSERT_TRUE(server.waitForMessages(1));
    }
};

} // namespace

// The cases show http mapped to ws and https to wss, ws and wss kept as they are, any path
// replaced by /api/sync, and the query and fragment carried over.
TEST(SyncUrl, MapsDeploymentAddresses)
{
    struct Case {
        const char *deployment;
        const char *expected;
    };
    const std::vector<Case> cases = {
        { "https://happy-otter-123.example.cloud", "wss://happy-otter-123.example.cloud/api/sync" },
        { "http://127.0.0.1:3210/deep/path", "ws://127.0.0.1:3210/api/sync" },
        { "ws://h/x?q=1#frag", "ws://h/api/sync?q=1#frag" },
        { "wss://h", "wss://h/api/sync" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(
            syncUrl(QUrl(QString::fromLatin1(c.deployment))).toString().toStdString(), c.expected);

    // Returns the setup error's text, or a marker when the URL is accepted, so that a wrongly
    // accepted URL shows up as a readable mismatch rather than as an uncaught exception.
    const auto refusal = [](const char *url) -> std::string {
        try {
            syncUrl(QUrl(QString::fromLatin1(url)));
        } catch (const ClientSetupError &e) {
            return e.what();
        }
        return "(accepted)";
    };
    EXPECT_EQ(refusal("ftp://h/x"), "Unknown scheme ftp. Expected http or https.");
    EXPECT_EQ(refusal("https:///nohost"), "Bad WS Url");
    // A client id with a newline is refused; the id travels as a header, which the
    // first-connection test reads back from the server side.
    EXPECT_THROW(checkedClientId(QByteArrayLiteral("bad\nid")), ClientSetupError);
    EXPECT_EQ(
        checkedClientId(ConvexClient::defaultClientId()), QByteArrayLiteral("zelko-qt-0.1.0"));
}

// Pins the size of the built-in certificate list, and checks that the realtime TLS configuration
// uses exactly that list as its CA certificates, so nothing from the system store is added.
TEST(TrustedRoots, AreBuiltInAndReplaceTheSystemStore)
{
    const auto roots = trustedRoots();
    EXPECT_EQ(roots.size(), 17);
    for (const auto &root : roots)
        EXPECT_FALSE(root.isNull());
    EXPECT_EQ(realtimeTlsConfiguration().caCertificates(), roots);
}

// The very first Connect carries a count of 0, the InitialConnect reason, no observed timestamp
// and a clientTs of 0. Its session id has to parse as a UUID and is written in lower case.
TEST_F(ClientTest, FirstConnectionSendsConnectWithTheClientHeader)
{
    connectFirst();
    auto &c = server.latest();
    EXPECT_EQ(c.clientHeader, QByteArrayLiteral("zelko-qt-0.1.0"));
    EXPECT_EQ(c.url.path(), QStringLiteral("/api/sync"));
    const auto &connect = as<Connect>(c.received[0]);
    EXPECT_EQ(connect.connectionCount, 0u);
    EXPECT_EQ(connect.lastCloseReason, QStringLiteral("InitialConnect"));
    EXPECT_FALSE(connect.maxObservedTimestamp);
    EXPECT_EQ(connect.clientTs, 0);
    EXPECT_FALSE(QUuid::fromString(connect.sessionId).isNull());
    EXPECT_EQ(connect.sessionId, connect.sessionId.toLower());
}

// Logging in before connecting makes Authenticate the second frame. The subscription's
// ModifyQuerySet comes third and the mutation fourth. Integer arguments go out as doubles (2
// becomes 2.0), with the keys in sorted order.
TEST_F(ClientTest, MutationInFlightIsResentAfterADropAndCompletesAfterItsTransition)
{
    ConvexBackend backend(*client);
    auto login = start(client->login());
    ASSERT_TRUE(login->done && login->value->ok());
    connectFirst();

    JsonStream stream = backend.subscribeJson(friendsList, {});
    auto log = std::make_shared<StreamLog>();
    consume(&stream, log);
    const BackendArgs args { { QStringLiteral("to"), BackendArg::string(QStringLiteral("u1")) },
        { QStringLiteral("tier"), BackendArg::integer(2) },
        { QStringLiteral("localHour"), BackendArg::integer(13) } };
    auto sent = start(backend.mutationJson(QStringLiteral("bumps:send"), args));
    ASSERT_TRUE(server.waitForMessages(4));
    EXPECT_EQ(server.latest().frames[1],
        R"({"type":"Authenticate","baseVersion":0,"tokenType":"User","value":"jwt-1"})");
    EXPECT_EQ(server.latest().frames[3],
        R"({"args":[{"localHour":13.0,"tier":2.0,"to":"u1"}],"type":"Mutation","requestId":0,"udfPath":"bumps:send"})");

    // This transition ends at ts 3. That is the highest timestamp seen, and the next Connect
    // reports it as maxObservedTimestamp.
    server.send(transition(
        {}, StateVersion { 1, 1, 3 }, { QueryUpdated { 0, Json::array(), {}, std::nullopt } }));
    ASSERT_TRUE(waitUntil([&] { return log->values.size() == 1; }));

    // The connection dies before the mutation is answered.
    provider.onRestore = [] {
        return AuthSession { QStringLiteral("session"), QStringLiteral("jwt-2") };
    };
    server.drop();
    reconnect(2);
    ASSERT_TRUE(server.waitForMessages(4));
    auto &again = server.latest();
    const auto &connect = as<Connect>(again.received[0]);
    EXPECT_EQ(connect.connectionCount, 1u);
    EXPECT_EQ(connect.maxObservedTimestamp, 3u);
    EXPECT_EQ(provider.restores, 1); // a fresh token for the new connection
    EXPECT_EQ(again.frames[1],
        R"({"type":"Authenticate","baseVersion":0,"tokenType":"User","value":"jwt-2"})");
    // The query is added again under its old id 0, starting from querySet version 0, because the
    // new connection's query set starts empty.
    EXPECT_EQ(again.frames[2],
        R"({"modifications":[{"args":[{}],"type":"Add","queryId":0,"udfPath":"friends:list"}],"type":"ModifyQuerySet","baseVersion":0,"newVersion":1})");
    // The unanswered mutation goes out again byte for byte, with the same requestId 0.
    EXPECT_EQ(again.frames[3], server.connection(0).frames[3]);

    // Answered, but not complete before a transition reaches its timestamp.
    server.send(
        MutationResponse { 0, true, Json::parse(R"({"outcome":"sent"})"), {}, 7, std::nullopt });
    // The response names ts 7. A transition that only reaches ts 5 updates the stream but leaves
    // the mutation unresolved; the one ending at 7 resolves it.
    server.send(transition(
        {}, StateVersion { 1, 1, 5 }, { QueryUpdated { 0, Json::array(), {}, std::nullopt } }));
    ASSERT_TRUE(waitUntil([&] { return log->values.size() == 2; }));
    EXPECT_FALSE(sent->done);
    server.send(transition(StateVersion { 1, 1, 5 }, StateVersion { 1, 1, 7 },
        { QueryUpdated { 0, Json::parse(R"([{"id":"f"}])"), {}, std::nullopt } }));
    ASSERT_TRUE(waitUntil([&] { return sent->done; }));
    EXPECT_EQ(*sent->value, Json::parse(R"({"outcome":"sent"})"));
    // The subscription already showed the mutation's effect.
    ASSERT_EQ(log->values.size(), 3u);
    EXPECT_EQ(log->values[2], Json::parse(R"([{"id":"f"}])"));
}

// The fixture client's silence timing: a frame at 20 s moves the deadline. Checks run every 5 s
// and need more than 30 s without a frame, so the first check that can drop the connection is at
// 55 s. At 51 s the client is still connected; at 56 s it has dropped.
TEST_F(ClientTest, SilentServerIsDroppedAndCounted)
{
    int opened = 0;
    QObject::connect(client.get(), &ConvexClient::connectionOpened, [&opened] { ++opened; });
    connectFirst();
    EXPECT_EQ(opened, 1);
    time.advanceSeconds(20);
    server.send(Ping {}); // a frame restarts the silence timer
    // Confirms the ping was processed. Had it not been, the last frame would be the Connect at 0
    // s, and 29 s past the current 20 s the server would count as silent (49 s). Counting from the
    // ping it is only 29 s.
    ASSERT_TRUE(waitUntil(
        [&] { return !client->session().serverInactive(time.sinceBoot() + seconds(29)); }));
    time.advanceSeconds(31); // silent since the ping, but not yet for more than 30 s at a check
    QCoreApplication::processEvents();
    EXPECT_TRUE(client->isConnected());
    time.advanceSeconds(5);
    EXPECT_FALSE(client->isConnected());
    reconnect(2);
    const auto &connect = as<Connect>(server.latest().received[0]);
    EXPECT_EQ(connect.connectionCount, 1u);
    EXPECT_EQ(connect.lastCloseReason, QStringLiteral("InactiveServer"));
    EXPECT_EQ(opened, 2) << "told again when the connection reopens";
}

// Checks at 5, 10, … 30 s cannot find more than 30 s of silence after a Connect at 0, so only the
// one at 35 s is scheduled. After the ping at 20 s that check is moved to 55 s, which is 20 s away
// from 35 s.
TEST_F(ClientTest, TheSilenceChecksWakeOnlyWhenTheyCouldFindTheServerSilent)
{
    connectFirst();
    // The looks at 5 s to 30 s cannot find more than 30 s without a frame: the first wake-up
    // is the look at 35 s.
    ASSERT_EQ(time.pendingCount(), 1u);
    EXPECT_EQ(time.nextDelay(), seconds(35));
    // A frame at 20 s moves it to the look at 55 s.
    time.advanceSeconds(20);
    server.send(Ping {});
    ASSERT_TRUE(waitUntil(
        [&] { return !client->session().serverInactive(time.sinceBoot() + seconds(29)); }));
    time.advanceSeconds(15);
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(time.nextDelay(), seconds(20));
}

// The TCP connection is accepted but the WebSocket upgrade is never answered. The handshake is
// held to the same 35 s as a silent server: still counted as live at 30 s, closed at 35 s with
// InactiveServer. One more second brings the next attempt.
TEST(ClientHandshake, AHandshakeThatNeverCompletesIsDroppedAndRetried)
{
    // A server that accepts connections and never answers the upgrade request.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    std::vector<QTcpSocket *> accepted;
    QObject::connect(&mute, &QTcpServer::newConnection, [&] {
        while (auto *socket = mute.nextPendingConnection())
            accepted.push_back(socket);
    });
    VirtualTime time;
    FakeProvider provider;
    ConvexClient::Options options;
    options.random = [] { return 0.5; };
    // A URL with only a scheme, host and port; the server's port is chosen by the OS because
    // listen was given port 0.
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(mute.serverPort());
    ConvexClient client(url, provider, time, time, std::move(options));
    time.runDue();
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1; }));
    time.advanceSeconds(30);
    EXPECT_EQ(client.session().connectionCount(), 0u);
    time.advanceSeconds(5);
    EXPECT_EQ(client.session().connectionCount(), 1u);
    EXPECT_EQ(client.session().lastCloseReason(), QStringLiteral("InactiveServer"));
    time.advanceSeconds(1);
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 2; }));
}

// A deployment address whose host does not resolve is a mistake in the settings, not a server
// that hung up: the reason (logged, and sent with the next Connect) says so.
TEST(ClientHandshake, AHostThatIsNotFoundIsNamedAsSuch)
{
    // Both schemes are tried, because a failed lookup has to be named the same way with and
    // without TLS. The .invalid top-level domain is reserved and never resolves.
    for (const char *scheme : { "http", "https" }) {
        VirtualTime time;
        FakeProvider provider;
        ConvexClient::Options options;
        options.random = [] { return 0.5; };
        QUrl url;
        url.setScheme(QString::fromLatin1(scheme));
        url.setHost(QStringLiteral("zelko-nowhere.invalid")); // never resolves
        ConvexClient client(url, provider, time, time, std::move(options));
        time.runDue();
        ASSERT_TRUE(waitUntil([&] { return client.session().connectionCount() == 1; })) << scheme;
        EXPECT_EQ(client.session().lastCloseReason().toStdString(),
            "the host zelko-nowhere.invalid was not found")
            << scheme;
    }
}

TEST_F(ClientTest, BrokenFramesAndProtocolErrorsReconnect)
{
    connectFirst();
    // After the AuthError, the next Connect still reports a count of 0 and gives the error text
    // and identity version as its reason. Each unreadable frame below raises the count, which ends
    // at 4.
    server.send(AuthError { QStringLiteral("bad token"), 2, std::nullopt });
    reconnect(2);
    auto connect = as<Connect>(server.latest().received[0]);
    EXPECT_EQ(connect.connectionCount, 0u);
    EXPECT_EQ(connect.lastCloseReason,
        QStringLiteral("AuthError: bad token for identity version Some(2)"));

    // Not JSON, an unknown type, a MutationResponse with its fields missing, and a Transition
    // whose version is incomplete: each one closes the connection with an "unreadable frame"
    // reason.
    for (const char *frame :
        { "{not json", R"({"type":"Nope"})", R"({"type":"MutationResponse","requestId":0})",
            R"({"type":"Transition","startVersion":{"querySet":0,"identity":0,"ts":"AQ=="}})" }) {
        SCOPED_TRACE(frame);
        // Read before sending, so reconnect() waits for exactly one connection more than already
        // exist.
        const auto before = server.connectionCount();
        server.sendRaw(QString::fromLatin1(frame));
        reconnect(before + 1);
        connect = as<Connect>(server.latest().received[0]);
        EXPECT_TRUE(connect.lastCloseReason->startsWith(QStringLiteral("unreadable frame")));
    }
    EXPECT_EQ(connect.connectionCount, 4u);
}

/// The frames of a flood of `count` transitions of query 0, each replacing a list of friends.
std::vector<QString> friendsFlood(int count)
{
    // Builds the frames through the server's serializer so the flood has the same shape as real
    // traffic.
    std::vector<QString> frames;
    for (int t = 0; t < count; ++t) {
        Json list = Json::array();
        for (int f = 0; f < 10; ++f)
            list.push_back(Json { { "id", "k17" + std::to_string(f) },
                { "username", "friend_" + std::to_string(f) }, { "displayName", "Friend" },
                { "state", (f + t) % 2 ? "online" : "away" }, { "hasUnackedBump", false } });
        // Transition t goes from ts t to ts t+1, and the first one from the empty version. This
        // keeps the chain unbroken, so every frame up to the bad one is accepted.
        const StateVersion from = t == 0 ? StateVersion {} : StateVersion { 1, 0, Timestamp(t) };
        const Transition next = transition(from, StateVersion { 1, 0, Timestamp(t + 1) },
            { QueryUpdated { 0, std::move(list), {}, std::nullopt } });
        frames.push_back(QString::fromStdString(serializeServerMessage(next)));
    }
    return frames;
}

TEST_F(ClientTest, MalformedFrameInsideALongFloodDropsTheConnectionWithItsReason)
{
    // Megabytes behind and ahead of the bad frame, far more than the socket reads at once: it
    // is met in the middle of a busy stream and nothing after it is taken.
    constexpr int floodLength = 3000;
    constexpr int badAt = 2000;
    const std::vector<QString> flood = friendsFlood(floodLength);
    // Replaces the first occurrence of `from` in a copy of the frame at badAt; the flood itself is
    // left untouched for the next case.
    const auto spoil = [&](const char *from, const char *to) {
        QString frame = flood[badAt];
        const auto at = frame.indexOf(QLatin1String(from));
        return frame.replace(at, qsizetype(std::strlen(from)), QLatin1String(to));
    };
    const struct {
        const char *what;
        QString frame;
        const char *reason;
    } cases[] = {
        { "cut short", flood[badAt].chopped(1),
            "unreadable frame: a frame that is not JSON: unexpected end in an object" },
        { "a lone surrogate", spoil("friend_3", "friend_\\ud800"),
            "unreadable frame: a frame that is not JSON: lone surrogate" },
        { "modifications not a list",
            spoil(R"("modifications":[)", R"("modifications":"none","later":[)"),
            "unreadable frame: Transition modifications must be a list" },
    };

    connectFirst();
    JsonStream stream = client->subscribe(friendsList, Json::object());
    auto log = std::make_shared<StreamLog>();
    consume(&stream, log);
    ASSERT_TRUE(server.waitForMessages(2));

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto connections = server.connectionCount();
        const std::size_t before = log->values.size();
        // The whole flood is sent with the bad frame at index 2000 in place of the good one.
        for (int t = 0; t < floodLength; ++t)
            server.sendRaw(t == badAt ? c.frame : flood[std::size_t(t)]);
        reconnect(connections + 1);
        EXPECT_EQ(as<Connect>(server.latest().received[0])
                      .lastCloseReason.value_or(QString())
                      .toStdString(),
            c.reason);
        // Every frame before the bad one was delivered, none after it.
        EXPECT_EQ(log->values.size() - before, std::size_t(badAt));
        EXPECT_FALSE(log->ended);
        // The new connection asks for the query again, from the start.
        ASSERT_TRUE(server.waitForMessages(2));
    }
}

// Both streams on friends:list share query 0, and bumps:inbox is query 1. That makes two
// ModifyQuerySet frames, so the transition ends at querySet version 2.
TEST_F(ClientTest, SharedQueryLeavesWhenTheLastStreamGoesAndFailuresEndStreams)
{
    connectFirst();
    auto first = std::make_unique<JsonStream>(client->subscribe(friendsList, Json::object()));
    auto second = std::make_unique<JsonStream>(client->subscribe(friendsList, Json::object()));
    JsonStream failing = client->subscribe(QStringLiteral("bumps:inbox"), Json::object());
    auto firstLog = std::make_shared<StreamLog>();
    auto secondLog = std::make_shared<StreamLog>();
    auto failingLog = std::make_shared<StreamLog>();
    consume(first.get(), firstLog);
    consume(second.get(), secondLog);
    consume(&failing, failingLog);
    ASSERT_TRUE(server.waitForMessages(3));

    server.send(transition({}, StateVersion { 2, 0, 1 },
        { QueryUpdated { 0, Json(1.0), {}, std::nullopt },
            QueryFailed {
                1, QStringLiteral("Uncaught Error: boom"), {}, std::nullopt, std::nullopt } }));
    ASSERT_TRUE(waitUntil([&] { return secondLog->values.size() == 1 && failingLog->ended; }));
    EXPECT_EQ(firstLog->values, std::vector<Json> { Json(1.0) });
    EXPECT_EQ(failingLog->error, "Uncaught Error: boom");

    // Dropping one of the two friends:list streams keeps query 0 alive. The fourth frame removes
    // query 1, the failed query, moving querySet from 2 to 3.
    first.reset();
    QCoreApplication::processEvents();
    ASSERT_TRUE(server.waitForMessages(4)); // the failed query left
    EXPECT_EQ(server.latest().frames[3],
        R"({"modifications":[{"type":"Remove","queryId":1}],"type":"ModifyQuerySet","baseVersion":2,"newVersion":3})");
    // Dropping the last stream on friends:list removes query 0. The first stream counts as ended
    // without error once it is destroyed.
    second.reset();
    ASSERT_TRUE(server.waitForMessages(5));
    EXPECT_EQ(server.latest().frames[4],
        R"({"modifications":[{"type":"Remove","queryId":0}],"type":"ModifyQuerySet","baseVersion":3,"newVersion":4})");
    EXPECT_TRUE(firstLog->ended);
    EXPECT_TRUE(firstLog->error.empty());
    QCoreApplication::processEvents();
    // No frame follows the removals: five in all.
    EXPECT_EQ(server.latest().frames.size(), 5u);
}

TEST_F(ClientTest, TokenSourceFollowsLoginRefreshRejectionAndLogout)
{
    connectFirst();
    // A login that throws leaves the client unauthenticated and sends no Authenticate, so
    // frames[1] comes from the stored-session login.
    provider.onLogin = []() -> AuthSession { throw std::runtime_error("no connection"); };
    auto failed = start(client->login());
    ASSERT_TRUE(failed->done);
    EXPECT_FALSE(failed->value->ok());
    EXPECT_EQ(client->authState(), ConvexClient::AuthState::unauthenticated);

    auto restored = start(client->loginFromStoredSession());
    ASSERT_TRUE(restored->done && restored->value->ok());
    EXPECT_EQ(client->authState(), ConvexClient::AuthState::authenticated);
    EXPECT_EQ(client->authSession()->jwt, QStringLiteral("jwt-1"));

    // Each token callback sends a new Authenticate with a baseVersion one higher. A null token
    // authenticates as None while the client state stays authenticated. Logging out sends None
    // again, at baseVersion 3.
    provider.callback(QStringLiteral("jwt-refreshed"));
    provider.callback(std::nullopt);
    EXPECT_EQ(client->authState(), ConvexClient::AuthState::authenticated);
    auto out = start(asUnit(client->logout()));
    ASSERT_TRUE(out->done);
    EXPECT_EQ(provider.logouts, 1);
    EXPECT_EQ(client->authState(), ConvexClient::AuthState::unauthenticated);
    ASSERT_TRUE(server.waitForMessages(5));
    const auto &frames = server.latest().frames;
    EXPECT_EQ(
        frames[1], R"({"type":"Authenticate","baseVersion":0,"tokenType":"User","value":"jwt-1"})");
    EXPECT_EQ(frames[2],
        R"({"type":"Authenticate","baseVersion":1,"tokenType":"User","value":"jwt-refreshed"})");
    EXPECT_EQ(frames[3], R"({"type":"Authenticate","baseVersion":2,"tokenType":"None"})");
    EXPECT_EQ(frames[4], R"({"type":"Authenticate","baseVersion":3,"tokenType":"None"})");

    // A token callback of the session before the log-out is ignored.
    provider.callback(QStringLiteral("stale"));

    // Logged in again; the forced re-login at the reconnect fails: the kept token is used.
    provider.onLogin = [] {
        return AuthSession { QStringLiteral("session"), QStringLiteral("jwt-3") };
    };
    ASSERT_TRUE(start(client->login())->value->ok());
    ASSERT_TRUE(server.waitForMessages(6));
    EXPECT_EQ(server.latest().frames[5],
        R"({"type":"Authenticate","baseVersion":4,"tokenType":"User","value":"jwt-3"})");
    // Restoring throws on the new connection, so the token kept from the last login, jwt-3, is
    // sent again at baseVersion 0.
    provider.onRestore = []() -> AuthSession { throw std::runtime_error("offline"); };
    server.drop();
    reconnect(2);
    ASSERT_TRUE(server.waitForMessages(3));
    EXPECT_EQ(server.latest().frames[1],
        R"({"type":"Authenticate","baseVersion":0,"tokenType":"User","value":"jwt-3"})");
}

TEST_F(ClientTest, ClosingTheClientEndsStreamsAndPendingMutations)
{
    connectFirst();
    JsonStream stream = client->subscribe(friendsList, Json::object());
    auto log = std::make_shared<StreamLog>();
    consume(&stream, log);
    auto pending = start(client->mutation(QStringLiteral("bumps:ack"), Json::object()));
    // Arguments that are not an object fail at once, without a frame sent.
    auto badArgs = start(client->mutation(QStringLiteral("bumps:ack"), Json::array()));
    ASSERT_TRUE(badArgs->done);
    EXPECT_EQ(badArgs->errorText(), "arguments must be an object");

    // Destroying the client ends open streams and fails pending mutations with a fixed message.
    client.reset();
    EXPECT_TRUE(log->ended);
    ASSERT_TRUE(pending->done);
    EXPECT_EQ(pending->errorText(), "the client was closed");
}

namespace {

/// Waits for the next value of `stream`, then destroys the client, as a consumer may.
QCoro::Task<> takeOneThenDestroy(
    JsonStream *stream, std::unique_ptr<ConvexClient> *client, bool *done)
{
    // Resumes inside the client's delivery of a value, then destroys the client from that
    // continuation.
    co_await stream->next();
    client->reset();
    *done = true;
}

/// Awaits `mutation`, then destroys the client in its continuation.
QCoro::Task<> awaitThenDestroy(
    QCoro::Task<Json> mutation, std::unique_ptr<ConvexClient> *client, bool *done)
{
    // Resumes when the mutation completes, then destroys the client from inside that completion.
    co_await std::move(mutation);
    client->reset();
    *done = true;
}

} // namespace

TEST_F(ClientTest, AConsumerMayDestroyTheClientFromInsideItsDelivery)
{
    for (const bool byMutation : { false, true }) {
        SCOPED_TRACE(byMutation ? "a mutation's continuation" : "a stream consumer");
        // The first round destroyed the client, so the second round builds a new one on the same
        // server.
        if (!client)
            SetUp();
        connectFirst();
        // Index of the connection this round uses; every earlier one has already closed.
        const std::size_t connection = server.connectionCount() - 1;
        bool done = false;
        JsonStream stream = client->subscribe(friendsList, Json::object());
        if (byMutation)
            awaitThenDestroy(
                client->mutation(QStringLiteral("bumps:ack"), Json::object()), &client, &done);
        else
            takeOneThenDestroy(&stream, &client, &done);
        // Connect and ModifyQuerySet come first, plus the Mutation when that variant runs.
        ASSERT_TRUE(server.waitForMessages(byMutation ? 3 : 2));

        // The frame that ends the wait and more behind it, so the socket has more to read.
        if (byMutation)
            server.send(MutationResponse { 0, true, Json(nullptr), {}, 1, std::nullopt });
        server.send(transition(
            {}, StateVersion { 1, 0, 1 }, { QueryUpdated { 0, Json(1.0), {}, std::nullopt } }));
        // Frames queued behind the one that triggers destruction, so the socket still has data
        // left to read when the client is gone.
        for (int i = 0; i < 20; ++i)
            server.send(Ping {});
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_FALSE(client);
        ASSERT_TRUE(waitUntil([&] { return server.connection(connection).closed; }));
    }
}

TEST_F(ClientTest, AdapterConvertsArgumentsAndRunsTheFriendRequest)
{
    const BackendArgs args { { QStringLiteral("s"), BackendArg::string(QStringLiteral("x")) },
        { QStringLiteral("i"), BackendArg::integer(3) },
        { QStringLiteral("big"), BackendArg::integer((std::int64_t(1) << 53) + 1) },
        { QStringLiteral("d"), BackendArg::number(0.5) },
        { QStringLiteral("b"), BackendArg::boolean(false) },
        { QStringLiteral("n"), BackendArg::null() } };
    // Integers are sent as doubles. 2^53+1 has no double, so it becomes 2^53, which is
    // 9007199254740992.
    const Json encoded = ConvexBackend::encodeArgs(args);
    EXPECT_EQ(encodeValue(encoded).dump(),
        R"({"b":false,"big":9.007199254740992e+15,"d":0.5,"i":3.0,"n":null,"s":"x"})");

    connectFirst();
    auto reply = start(requestFriend(*client, QStringLiteral("ann")));
    ASSERT_TRUE(server.waitForMessages(2));
    EXPECT_EQ(server.latest().frames[1],
        R"({"args":[{"username":"ann"}],"type":"Mutation","requestId":0,"udfPath":"friends:request"})");
    server.send(MutationResponse {
        0, true, Json::parse(R"({"ok":false,"reason":"already_friends"})"), {}, 1, std::nullopt });
    // A transition with no modifications that reaches ts 1 is enough to complete the request; its
    // result decodes into a FriendRequestResult.
    server.send(transition({}, StateVersion { 0, 0, 1 }));
    ASSERT_TRUE(waitUntil([&] { return reply->done; }));
    EXPECT_EQ(*reply->value, (FriendRequestResult { false, QStringLiteral("already_friends") }));

    // The function's own error passes through as the client's error.
    ConvexBackend backend(*client);
    auto thrown = start(backend.mutationJson(QStringLiteral("bumps:send"), {}));
    ASSERT_TRUE(server.waitForMessages(3));
    // A failed response with error data becomes a ConvexError of the function kind that carries
    // the data.
    server.send(MutationResponse { 1, false, Json("Uncaught ConvexError"), {}, 2, Json("rate") });
    server.send(transition(StateVersion { 0, 0, 1 }, StateVersion { 0, 0, 2 }));
    ASSERT_TRUE(waitUntil([&] { return thrown->done; }));
    try {
        std::rethrow_exception(thrown->error);
    } catch (const ConvexError &e) {
        EXPECT_EQ(e.kind(), ConvexError::Kind::function);
        EXPECT_EQ(e.data(), Json("rate"));
    }

    // A result that does not decode ends a typed stream with the decoding error.
    auto typed = backend.subscribe<std::vector<FriendRecord>>(friendsList);
    ASSERT_TRUE(server.waitForMessages(4));
    // A number where a list of FriendRecord is expected fails to decode. The typed stream ends
    // with that error, and its query is removed from the connection.
    server.send(transition(StateVersion { 0, 0, 2 }, StateVersion { 1, 0, 3 },
        { QueryUpdated { 0, Json(1.0), {}, std::nullopt } }));
    auto decoded = std::make_shared<Outcome<std::optional<std::vector<FriendRecord>>>>();
    runInto(
        [](Stream<std::vector<FriendRecord>> *s)
            -> QCoro::Task<std::optional<std::vector<FriendRecord>>> {
            co_return co_await s->next();
        }(&typed),
        decoded);
    ASSERT_TRUE(waitUntil([&] { return decoded->done; }));
    EXPECT_TRUE(decoded->error);
    ASSERT_TRUE(server.waitForMessages(5)); // and the query left the connection
    EXPECT_NE(server.latest().frames[4].find("Remove"), std::string::npos);
}
