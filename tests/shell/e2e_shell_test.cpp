// Two application delegates on the real connection (account client, authentication provider,
// real-time client, backend adapter) against the local backend executable: signing up
// through onboarding's services, a link redeemed, the gate let through, a friend request
// answered, sign-out and a restore at the next launch. The notch, presence and onboarding
// windows are the fakes; time is real, and every wait is for a condition.
#include "tests/shell/shellfixture.h"

#include "app/shell/desktopconnection.h"
#include "tests/account/outcome.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace zelko::test {
namespace {

// Every wait in this file shares this bound: QTest::qWaitFor keeps the event loop turning until
// its condition holds or this many milliseconds have passed.
constexpr int patience = 15000; // ms: generous, for sanitizer builds

/// The local backend on a port of its own, over a temporary data folder.
class Server {
public:
    explicit Server(QString dataDir) : m_dataDir(std::move(dataDir)) { }
    // A backend still running is killed and reaped here, so no child process outlives the test or
    // keeps using the data folder.
    ~Server()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    bool start()
    {
        // Standard error goes straight to the test's own output, and standard output stays
        // readable for the listening line.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(ZELKO_DEVSERVER_PATH),
            { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), m_dataDir });
        // The line is anchored at the start and needs its newline, so a port still arriving in
        // pieces, such as ":491" before "52\n", is never captured short.
        static const QRegularExpression line(
            QStringLiteral("^zelko-devserver listening on (http://127\\.0\\.0\\.1:\\d+)\n"));
        QByteArray out;
        (void)QTest::qWaitFor(
            [&] {
                // Output can arrive over several reads, so each poll appends to what came before
                // and matches the whole.
                out += m_process.readAllStandardOutput();
                // A process that has already exited ends the wait at once instead of spending all
                // of patience.
                return line.match(QString::fromLatin1(out)).hasMatch()
                    || m_process.state() == QProcess::NotRunning;
            },
            patience);
        // The wait's own result is ignored; matching again here tells a found line from a timeout
        // or an exit.
        const auto match = line.match(QString::fromLatin1(out));
        if (!match.hasMatch())
            return false;
        m_base = QUrl(match.captured(1));
        return true;
    }
    QUrl base() const { return m_base; }

private:
    QString m_dataDir;
    QProcess m_process;
    QUrl m_base;
};

/// One person's application: a delegate on the real connection with fake windows.
struct Desk {
    Desk(const QUrl &base, std::shared_ptr<std::optional<QString>> keychain, Clock &clock,
        Scheduler &scheduler)
    {
        AppConfig config;
        config.convexURL = base.toString();
        config.siteURL = base;
        config.landingSite = QUrl(QStringLiteral("https://zelko.example"));
        config.posthogKey = QStringLiteral("phc_test");

        ShellFactories f;
        // The session store writes into the shared keychain, so a token saved by one Desk is what
        // the next Desk with the same keychain loads at launch.
        f.makeConnection = [this, keychain, &clock, &scheduler](const AppConfig &c) {
            return std::unique_ptr<ConnectionPort>(std::make_unique<DesktopConnection>(
                c, network, clock, scheduler, std::make_unique<SharedStore>(keychain)));
        };
        // Every fake writes to this Desk's own log, which the test reads to see what the
        // application did.
        f.makeNotch = [this](NotchModel &) {
            return std::unique_ptr<NotchPort>(std::make_unique<FakeNotch>(log));
        };
        f.makePresence = [this](std::unique_ptr<PresenceReporter> reporter) {
            return std::unique_ptr<PresencePort>(
                std::make_unique<FakePresence>(std::move(reporter), log));
        };
        f.makeOnboarding = [this](AppDelegate &d, std::optional<QString> code) {
            return std::unique_ptr<OnboardingPort>(std::make_unique<FakeOnboarding>(d, code, log));
        };
        // The quit callback only counts, so quitting never ends the test process.
        delegate = std::make_unique<AppDelegate>(
            ShellEnvironment { config, QStringLiteral("0.1.0"), defaults, clock, scheduler, network,
                analytics, loginItem, updater, pasteboard, std::move(f), [this] { ++quits; } });
    }

    /// A session store that outlives the delegate, like the keychain does.
    class SharedStore final : public SessionStore {
    public:
        // load returns the current token, save replaces it and clear empties it; the test checks
        // the same optional through has_value.
        explicit SharedStore(std::shared_ptr<std::optional<QString>> token) : m_token(token) { }
        std::optional<QString> load() override { return *m_token; }
        void save(const QString &token) override { *m_token = token; }
        void clear() override { m_token->reset(); }

    private:
        std::shared_ptr<std::optional<QString>> m_token;
    };

    // Only FakeOnboarding is ever made by this Desk's factory, which makes the cast hold. With no
    // onboarding window the result is null.
    FakeOnboarding *onboarding() const
    {
        return static_cast<FakeOnboarding *>(delegate->onboarding());
    }

    ShellLog log;
    MemoryDefaults defaults;
    QNetworkAccessManager network;
    FakeAnalytics analytics { log };
    FakeLoginItem loginItem { log };
    FakeUpdater updater { log };
    FakePasteboard pasteboard;
    int quits = 0;
    // Declared last, so it is destroyed first, before the log, network and fakes it was given.
    std::unique_ptr<AppDelegate> delegate;
};

// Real time passes here; the result is true as soon as the condition holds, false once patience is
// spent.
bool eventually(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, patience);
}

template<typename T> bool finished(const std::shared_ptr<Outcome<T>> &out)
{
    // The Outcome's done flag becomes true when the awaited task ends, with a value or with an
    // error.
    return eventually([&] { return out->done; });
}

class ShellEndToEnd : public ::testing::Test {
protected:
    // A backend that never announces its address fails the test before any Desk is built.
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // launch begins the restore from the given keychain, so an empty keychain leads to onboarding
    // and a filled one to a signed-in start.
    std::unique_ptr<Desk> desk(std::shared_ptr<std::optional<QString>> keychain)
    {
        auto d = std::make_unique<Desk>(server.base(), keychain, clock, scheduler);
        d->delegate->launch();
        return d;
    }

    // The folder is declared before the server, so the server's destructor kills the backend
    // before the folder is removed.
    QTemporaryDir dir;
    Server server { dir.path() };
    // Both people's Desks share this real clock and scheduler.
    SystemClock clock;
    BootTimeScheduler scheduler;
};

TEST_F(ShellEndToEnd, FromSignUpThroughTheGateToSignOutAndRestore)
{
    // The keychain starts empty, so the restore finds no session and onboarding opens.
    auto annKeychain = std::make_shared<std::optional<QString>>();
    auto ann = desk(annKeychain);
    ASSERT_TRUE(eventually([&] { return ann->onboarding() != nullptr; })) << "no stored session";

    auto signUp = start(ann->delegate->onboardingSignUp(QStringLiteral("ann@example.com"),
        QStringLiteral("password1"), QStringLiteral("ann"), QStringLiteral("Ann Lee")));
    ASSERT_TRUE(finished(signUp));
    ASSERT_FALSE(signUp->error);
    EXPECT_TRUE(ann->delegate->signedIn());
    // Sign-up saved its token through the shared store.
    EXPECT_TRUE(annKeychain->has_value());
    EXPECT_TRUE(ann->log.contains(QStringLiteral("event account_created")));
    // The user's record reaches the model asynchronously, so the initial is awaited, not read at
    // once.
    ASSERT_TRUE(eventually([&] { return ann->delegate->model().myInitial() == u"A"; }))
        << "the user's record arrives through auth:me";

    // Bob signs up and waits at the gate; Ann's link lets him through.
    auto bob = desk(std::make_shared<std::optional<QString>>());
    ASSERT_TRUE(eventually([&] { return bob->onboarding() != nullptr; }));
    auto bobSignUp = start(bob->delegate->onboardingSignUp(QStringLiteral("bob@example.com"),
        QStringLiteral("password1"), QStringLiteral("bob"), QStringLiteral("Bob")));
    ASSERT_TRUE(finished(bobSignUp));
    ASSERT_FALSE(bobSignUp->error);
    // From here Bob's fake onboarding window reports that it waits at the gate.
    bob->onboarding()->atGate = true;

    auto link = start(ann->delegate->onboardingCreateInviteLink());
    ASSERT_TRUE(finished(link));
    ASSERT_FALSE(link->error);
    EXPECT_TRUE(link->value->toString().startsWith(QStringLiteral("https://zelko.example/i/")));
    // Bob is already signed in, so the link is redeemed at once instead of being kept pending.
    bob->delegate->openURLs({ *link->value });
    ASSERT_TRUE(eventually([&] { return bob->delegate->onboarding() == nullptr; }))
        << "the first friends list lets Bob through the gate";
    EXPECT_NE(bob->delegate->notch(), nullptr);
    EXPECT_TRUE(bob->log.contains(QStringLiteral("event invite_redeemed")));
    // The flash line names Ann by the id her own engine holds, so both Desks must agree on who she
    // is.
    ASSERT_TRUE(eventually([&] {
        return bob->log.contains(QStringLiteral("notch flash addedYou ")
            + ann->delegate->engine()->me()->id + QStringLiteral(" 3"));
    }));

    // Friend requests through the real client.
    auto unknown = start(ann->delegate->onboardingRequestFriend(QStringLiteral("nobody")));
    auto self = start(ann->delegate->onboardingRequestFriend(QStringLiteral("ann")));
    ASSERT_TRUE(finished(unknown) && finished(self));
    EXPECT_EQ(unknown->value, std::optional<std::optional<QString>>(QStringLiteral("not_found")));
    EXPECT_EQ(self->value, std::optional<std::optional<QString>>(QStringLiteral("self")));

    // Sign-out: leave, log out, onboarding again; the stored session is gone.
    auto out = start(ann->delegate->signOut());
    ASSERT_TRUE(finished(out));
    EXPECT_FALSE(ann->delegate->signedIn());
    EXPECT_NE(ann->delegate->onboarding(), nullptr);
    // Signing out cleared the keychain through the shared store.
    EXPECT_FALSE(annKeychain->has_value());

    // Signing in again, then a new launch restores the stored session with the notch.
    auto in = start(
        ann->delegate->onboardingSignIn(QStringLiteral("ann"), QStringLiteral("password1")));
    ASSERT_TRUE(finished(in));
    ASSERT_FALSE(in->error);
    // Ann's first application is destroyed; only the keychain, held by the test, survives into the
    // next launch.
    ann.reset();
    // Same keychain, new delegate: the stored token from the second sign-in is restored without
    // onboarding.
    auto again = desk(annKeychain);
    ASSERT_TRUE(eventually([&] { return again->delegate->signedIn(); }));
    EXPECT_NE(again->delegate->notch(), nullptr);
    EXPECT_EQ(again->delegate->onboarding(), nullptr);
}

TEST_F(ShellEndToEnd, WrongPasswordReachesOnboardingAndEntersNothing)
{
    auto keychain = std::make_shared<std::optional<QString>>();
    // A fresh empty keychain: nothing to restore, so the sign-in below runs from onboarding.
    auto ann = desk(keychain);
    auto in = start(
        ann->delegate->onboardingSignIn(QStringLiteral("ghost"), QStringLiteral("password1")));
    ASSERT_TRUE(finished(in));
    // The error must be an AuthError; no token is saved and no signed_in event is logged.
    ASSERT_TRUE(in->errorAs<AuthError>());
    EXPECT_FALSE(ann->delegate->signedIn());
    EXPECT_FALSE(keychain->has_value());
    EXPECT_FALSE(ann->log.contains(QStringLiteral("event signed_in")));
}

} // namespace
} // namespace zelko::test
