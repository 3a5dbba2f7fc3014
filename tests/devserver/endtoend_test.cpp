// The whole road through the local backend: the project's account client signs people up,
// the real-time client logs them in, and their bump engines talk to each other through the
// server executable. The engines' own timers run in virtual time; the server runs in real
// time with a short hold.
#include "BumpCore/betterauthapi.h"
#include "BumpCore/bumpengine.h"
#include "BumpCore/profileservice.h"
#include "BumpCore/records.h"
#include "BumpCore/sessionstore.h"
#include "app/connection/betterauthprovider.h"
#include "app/connection/convexbackend.h"
#include "app/connection/convexclient.h"
#include "platform/userdefaults.h"
#include "tests/devserver/testimages.h"
#include "tests/support/virtualtime.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroNetworkReply>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace zelko;

namespace {

constexpr int holdSeconds = 2;
constexpr int patience = 15000; // ms: generous, for sanitizer builds

/// The server executable on a port of its own, with a data folder that outlives restarts.
class ServerProcess {
public:
    explicit ServerProcess(QString dataDir) : m_dataDir(std::move(dataDir)) { }
    ~ServerProcess() { kill(); }

    /// Starts it (on the previous port after a restart) and waits for its listening line.
    bool start()
    {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(QStringLiteral(ZELKO_DEVSERVER_PATH),
            { QStringLiteral("--port"), QString::number(m_port), QStringLiteral("--data"),
                m_dataDir, QStringLiteral("--hold-seconds"), QString::number(holdSeconds) });
        static const QRegularExpression line(
            QStringLiteral("^zelko-devserver listening on http://127\\.0\\.0\\.1:(\\d+)\n"));
        QByteArray out;
        const bool ok = QTest::qWaitFor(
            [&] {
                out += m_process->readAllStandardOutput();
                return line.match(QString::fromLatin1(out)).hasMatch()
                    || m_process->state() == QProcess::NotRunning;
            },
            patience);
        const auto match = line.match(QString::fromLatin1(out));
        if (!ok || !match.hasMatch())
            return false;
        m_port = match.captured(1).toUShort();
        return true;
    }
    void kill()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished();
        }
    }
    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

private:
    QString m_dataDir;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

/// The session store of a person in a test: the token kept in memory (the application keeps
/// it in the keychain).
class MemorySessionStore final : public SessionStore {
public:
    std::optional<QString> load() override { return m_token; }
    void save(const QString &token) override { m_token = token; }
    void clear() override { m_token.reset(); }

private:
    std::optional<QString> m_token;
};

/// One person at their machine: account, connection, backend adapter and engine.
struct Person {
    Person(AccountClient &api, const QUrl &base, const QString &session,
        test::VirtualTime &engineTime, Clock &clock, Scheduler &scheduler)
        : provider(api, sessions, scheduler)
        , client(base, provider, clock, scheduler)
        , backend(client)
        , engine(backend, defaults, engineTime, engineTime)
    {
        sessions.save(session);
        engine.onIncoming
            = [this](const Friend &f, int tier) { incoming.emplace_back(f.id(), tier); };
        engine.onSendCorrected
            = [this](const Friend &f, SendOutcome o) { corrections.emplace_back(f.id(), o); };
        engine.onMissed = [this](const Friend &f) { missed.push_back(f.id()); };
    }

    std::optional<Friend> friendNamed(const QString &username) const
    {
        for (const Friend &f : engine.friends()) {
            if (f.username == username)
                return f;
        }
        return std::nullopt;
    }

    MemorySessionStore sessions;
    BetterAuthProvider provider;
    ConvexClient client;
    ConvexBackend backend;
    MemoryDefaults defaults;
    BumpEngine engine;
    std::vector<std::pair<QString, int>> incoming;
    std::vector<std::pair<QString, SendOutcome>> corrections;
    std::vector<QString> missed;
};

QCoro::Task<HeartbeatResult> heartbeat(Backend *backend, QString state)
{
    BackendArgs args { { QStringLiteral("device"), BackendArg::string(QStringLiteral("e2e")) },
        { QStringLiteral("state"), BackendArg::string(std::move(state)) },
        { QStringLiteral("lastInputAt"),
            BackendArg::number(millisecondsSince1970(std::chrono::system_clock::now())) } };
    co_return co_await backend->mutation<HeartbeatResult>(
        QStringLiteral("presence:heartbeat"), std::move(args));
}

QCoro::Task<bool> logIn(ConvexClient *client)
{
    const LoginResult result = co_await client->login();
    co_return result.ok();
}

QCoro::Task<bool> asksToBeFriends(ConvexClient *client, QString username)
{
    const FriendRequestResult result = co_await requestFriend(*client, std::move(username));
    co_return result.ok;
}

QCoro::Task<QByteArray> download(QNetworkAccessManager *network, QUrl url)
{
    std::unique_ptr<QNetworkReply> reply(network->get(QNetworkRequest(url)));
    co_await qCoro(reply.get()).waitForFinished();
    co_return reply->readAll();
}

QCoro::Task<std::optional<std::vector<FriendRecord>>> firstFriendsList(Backend *backend)
{
    auto stream = backend->subscribe<std::vector<FriendRecord>>(QStringLiteral("friends:list"));
    co_return co_await stream.next();
}

class EndToEndTest : public ::testing::Test {
protected:
    EndToEndTest() : server(dir.path()) { }

    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        api = std::make_unique<BetterAuthAPI>(server.base(), scheduler);
    }

    std::unique_ptr<Person> signUp(const QString &username)
    {
        const QString email = username + QStringLiteral("@example.com");
        const QString session
            = QCoro::waitFor(api->signUp(email, QStringLiteral("password1"), username, username));
        auto person
            = std::make_unique<Person>(*api, server.base(), session, engineTime, clock, scheduler);
        EXPECT_TRUE(QCoro::waitFor(logIn(&person->client)));
        person->engine.start();
        return person;
    }

    /// A creates an invitation and B redeems it through their engines.
    void befriend(Person &a, Person &b)
    {
        const InviteCreated invite = QCoro::waitFor(a.engine.createInvite());
        const RedeemResult redeemed = QCoro::waitFor(b.engine.redeem(invite.token));
        ASSERT_TRUE(redeemed.ok);
    }

    static bool eventually(const std::function<bool()> &condition)
    {
        return QTest::qWaitFor(condition, patience);
    }

    QTemporaryDir dir;
    ServerProcess server;
    SystemClock clock;
    BootTimeScheduler scheduler;
    test::VirtualTime engineTime;
    std::unique_ptr<BetterAuthAPI> api;
};

TEST_F(EndToEndTest, FromSignUpToRemovalThroughTheEngines)
{
    auto a = signUp(QStringLiteral("alice"));
    auto b = signUp(QStringLiteral("bob"));
    befriend(*a, *b);
    ASSERT_TRUE(eventually([&] {
        return a->friendNamed(QStringLiteral("bob")) && b->friendNamed(QStringLiteral("alice"));
    }));
    const QString aliceId = b->friendNamed(QStringLiteral("alice"))->id();
    const QString bobId = a->friendNamed(QStringLiteral("bob"))->id();

    // Bob online; three clicks within the window are one bump of tier 2.
    EXPECT_EQ(QCoro::waitFor(heartbeat(&b->backend, QStringLiteral("online"))).effective,
        PresenceState::online);
    ASSERT_TRUE(eventually(
        [&] { return a->friendNamed(QStringLiteral("bob"))->state == PresenceState::online; }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(a->engine.bump(*a->friendNamed(QStringLiteral("bob"))), SendOutcome::sent);
    engineTime.advanceSeconds(2);
    ASSERT_TRUE(eventually([&] { return !b->incoming.empty(); }));
    EXPECT_EQ(b->incoming, (std::vector<std::pair<QString, int>> { { aliceId, 2 } }));

    // Alice clicks while Bob still shows online; Bob turns to focus before the send goes out:
    // the backend delivers quietly and the prediction is corrected.
    EXPECT_EQ(a->engine.bump(*a->friendNamed(QStringLiteral("bob"))), SendOutcome::sent);
    QCoro::waitFor(heartbeat(&b->backend, QStringLiteral("focus")));
    engineTime.advanceSeconds(2);
    ASSERT_TRUE(eventually([&] { return !a->corrections.empty(); }));
    EXPECT_EQ(a->corrections,
        (std::vector<std::pair<QString, SendOutcome>> { { bobId, SendOutcome::sentQuietly } }));

    // Bob away: the bump is held, then expires after the server's hold.
    QCoro::waitFor(heartbeat(&b->backend, QStringLiteral("away")));
    ASSERT_TRUE(eventually(
        [&] { return a->friendNamed(QStringLiteral("bob"))->state == PresenceState::away; }));
    EXPECT_EQ(a->engine.bump(*a->friendNamed(QStringLiteral("bob"))), SendOutcome::held);
    engineTime.advanceSeconds(2);
    ASSERT_TRUE(eventually([&] { return !a->missed.empty(); }));
    EXPECT_EQ(a->missed, std::vector<QString> { bobId });
    EXPECT_EQ(a->corrections.size(), 1u);
    EXPECT_EQ(b->incoming.size(), 1u) << "the quiet and the expired bumps are not announced";

    // Bob acknowledges: Alice's entry on his side no longer carries an unacknowledged bump.
    EXPECT_TRUE(b->friendNamed(QStringLiteral("alice"))->hasUnackedBump);
    b->engine.ack(aliceId);
    ASSERT_TRUE(
        eventually([&] { return !b->friendNamed(QStringLiteral("alice"))->hasUnackedBump; }));

    QCoro::waitFor(a->engine.removeFriend(bobId));
    ASSERT_TRUE(
        eventually([&] { return a->engine.friends().empty() && b->engine.friends().empty(); }));
}

TEST_F(EndToEndTest, AMutationSurvivesAServerRestart)
{
    auto a = signUp(QStringLiteral("alice"));
    auto b = signUp(QStringLiteral("bob"));
    befriend(*a, *b);
    ASSERT_TRUE(eventually([&] { return a->friendNamed(QStringLiteral("bob")).has_value(); }));

    server.kill();
    // Sent while the server is gone: the client keeps it and sends it again on reconnect.
    auto pending = a->engine.createInvite();
    QTest::qWait(300);
    ASSERT_TRUE(server.start());
    const InviteCreated invite = QCoro::waitFor(pending);
    EXPECT_EQ(invite.token.size(), 9);

    const auto friends = QCoro::waitFor(firstFriendsList(&b->backend));
    ASSERT_TRUE(friends);
    ASSERT_EQ(friends->size(), 1u);
    EXPECT_EQ((*friends)[0].username, QStringLiteral("alice"));
    EXPECT_TRUE(a->friendNamed(QStringLiteral("bob")).has_value());
}

TEST_F(EndToEndTest, ProfilePhotosAndFriendRequestsThroughTheProjectsClients)
{
    auto a = signUp(QStringLiteral("alice"));
    auto b = signUp(QStringLiteral("bob"));
    QNetworkAccessManager network;
    const ProfileService profile(a->backend, network, scheduler);

    EXPECT_FALSE(QCoro::waitFor(profile.isUsernameAvailable(QStringLiteral("bob"))).available);
    EXPECT_TRUE(QCoro::waitFor(profile.isUsernameAvailable(QStringLiteral("carol"))).available);

    const QByteArray jpeg = test::encodedImage("jpeg", 256);
    QCoro::waitFor(profile.uploadPhoto(jpeg, QStringLiteral("image/jpeg")));
    ASSERT_TRUE(eventually([&] { return a->engine.me() && a->engine.me()->photoUrl; }));
    EXPECT_EQ(QCoro::waitFor(download(&network, QUrl(*a->engine.me()->photoUrl))), jpeg);

    // A request becomes a friendship once both have asked.
    EXPECT_TRUE(QCoro::waitFor(asksToBeFriends(&a->client, QStringLiteral("bob"))));
    EXPECT_TRUE(QCoro::waitFor(asksToBeFriends(&b->client, QStringLiteral("alice"))));
    ASSERT_TRUE(eventually([&] { return b->friendNamed(QStringLiteral("alice")).has_value(); }));
    EXPECT_EQ(b->friendNamed(QStringLiteral("alice"))->photoURL, QUrl(*a->engine.me()->photoUrl));
}

} // namespace
