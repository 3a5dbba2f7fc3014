/*
 * Builds the shell test fixture: an AppDelegate over the scripted backend, a controllable clock
 * and notch, presence, onboarding and connection objects that write readable lines into one shared
 * log. Each factory first checks a test-supplied maker (makeNotch, makePresence, makeOnboarding,
 * prepareConnection) at the moment the delegate calls it, so a maker set after SetUp but before
 * launch still takes effect. settle() drains the clock's due work and then Qt's queue, and
 * launchSignedIn differs from launch only by a stored token. The helpers at the end build friend
 * JSON and Friend values through the same decoding as pushed data.
 */
#include "tests/shell/shellfixture.h"

#include <QMenu>
#include <QMessageBox>

namespace zelko::test {

QString describe(const Friend &f)
{
    return f.id();
}

// Logs the ids in the given order, separated by spaces, for example "notch friends ann bob".
void FakeNotch::setFriends(std::vector<Friend> friends)
{
    QStringList ids;
    for (const Friend &f : friends)
        ids.append(f.id());
    m_log.lines.append(QStringLiteral("notch friends ") + ids.join(QLatin1Char(' ')));
}

namespace {

QString eventName(InlineEvent event)
{
    switch (event) {
    case InlineEvent::sent:
        return QStringLiteral("sent");
    case InlineEvent::sentQuietly:
        return QStringLiteral("sentQuietly");
    case InlineEvent::held:
        return QStringLiteral("held");
    case InlineEvent::bumpedYou:
        return QStringLiteral("bumpedYou");
    case InlineEvent::arrived:
        return QStringLiteral("arrived");
    case InlineEvent::missed:
        return QStringLiteral("missed");
    case InlineEvent::joined:
        return QStringLiteral("joined");
    case InlineEvent::addedYou:
        return QStringLiteral("addedYou");
    }
    // Reached only for values outside the listed enumerators; they log an empty name.
    return {};
}

} // namespace

void FakeNotch::flashEvent(InlineEvent event, const Friend &person, double seconds)
{
    // arg(double) prints 3.0 as "3", which is why the tests expect "joined bob 3".
    m_log.lines.append(
        QStringLiteral("notch flash %1 %2 %3").arg(eventName(event), person.id()).arg(seconds));
}

void FakeNotch::setTimedBubble(const QString &id, const Bubble &bubble, double seconds)
{
    // Only word bubbles show their text; other kinds log "?".
    const QString text = bubble.kind() == Bubble::Kind::word ? bubble.text() : QStringLiteral("?");
    m_log.lines.append(QStringLiteral("notch bubble %1 \"%2\" %3").arg(id, text).arg(seconds));
}

AppConfig ShellTest::testConfig()
{
    AppConfig c;
    // The loopback port-1 URLs point at no server. The non-empty analytics key turns events on;
    // one routing test clears it.
    c.convexURL = QStringLiteral("ws://127.0.0.1:1");
    c.siteURL = QUrl(QStringLiteral("http://127.0.0.1:1"));
    c.landingSite = QUrl(QStringLiteral("https://zelko.example"));
    c.posthogKey = QStringLiteral("phc_test");
    c.posthogHost = QStringLiteral("https://analytics.example");
    return c;
}

void ShellTest::SetUp()
{
    // The reporter's and the redeem's backend answers that tests do not care about.
    backend.respond(QStringLiteral("presence:leave"), [](const BackendArgs &) { return Json(); });

    ShellFactories factories;
    factories.makeConnection = [this](const AppConfig &) {
        auto c = std::make_unique<FakeConnection>(backend, log);
        // Keeps a raw pointer to the connection for tests; the delegate owns the object.
        connection = c.get();
        // Runs before the delegate gets the connection, so launchSignedIn's stored token is in
        // place before launch reads the store.
        if (prepareConnection)
            prepareConnection(*c);
        return std::unique_ptr<ConnectionPort>(std::move(c));
    };
    factories.makeNotch = [this](NotchModel &model) {
        // Counts every notch made, including custom ones; "notch made" is logged only for the
        // default.
        ++notchesMade;
        if (makeNotch)
            return makeNotch(model);
        log.lines.append(QStringLiteral("notch made"));
        return std::unique_ptr<NotchPort>(std::make_unique<FakeNotch>(log));
    };
    factories.makePresence = [this](std::unique_ptr<PresenceReporter> reporter) {
        if (makePresence)
            return makePresence(std::move(reporter));
        return std::unique_ptr<PresencePort>(
            std::make_unique<FakePresence>(std::move(reporter), log));
    };
    factories.makeOnboarding = [this](AppDelegate &d, std::optional<QString> code) {
        if (makeOnboarding)
            return makeOnboarding(d, std::move(code));
        return std::unique_ptr<OnboardingPort>(std::make_unique<FakeOnboarding>(d, code, log));
    };
    factories.popUpMenu = [this](QMenu &menu) {
        if (onMenu)
            onMenu(menu);
    };
    factories.runAlert = [this](QMessageBox &box) -> QAbstractButton * {
        return onAlert ? onAlert(box) : nullptr;
    };

    // The clock is passed twice, for both time arguments. The last argument is the quit callback,
    // which counts quits and logs "quit".
    delegate = std::make_unique<AppDelegate>(ShellEnvironment { config, version, defaults, time,
        time, network, analytics, loginItem, updater, pasteboard, std::move(factories), [this] {
            ++quits;
            log.lines.append(QStringLiteral("quit"));
        } });
}

void ShellTest::TearDown()
{
    // The delegate is destroyed first, then queued Qt events run, so deferred deletions finish
    // inside the test.
    delegate.reset();
    QCoreApplication::processEvents();
}

void ShellTest::launch()
{
    delegate->launch();
    settle();
}

void ShellTest::launchSignedIn()
{
    // The hook stays set, so connections made later in the same test also start with the stored
    // token.
    prepareConnection = [](FakeConnection &c) { c.store.token = QStringLiteral("stored"); };
    launch();
}

void ShellTest::pushFriends(const Json &friends)
{
    ASSERT_TRUE(backend.push(QStringLiteral("friends:list"), friends));
}

void ShellTest::settle()
{
    // Due clock work runs first, then Qt events. Work queued by the second step may need another
    // settle(), as the onboarding gate test shows.
    time.runDue();
    QCoreApplication::processEvents();
}

Json friendJson(const std::string &id, const std::string &state, bool unacked)
{
    // The id doubles as the username and display name, so log lines and checks can use one name.
    return Json { { "id", id }, { "username", id }, { "displayName", id }, { "state", state },
        { "hasUnackedBump", unacked } };
}

Friend friendOf(const std::string &id, const std::string &state, bool unacked)
{
    // Goes through FriendRecord::fromJson, so a test's Friend matches what a pushed friends list
    // decodes to.
    return FriendRecord::fromJson(friendJson(id, state, unacked)).asFriend();
}

} // namespace zelko::test
