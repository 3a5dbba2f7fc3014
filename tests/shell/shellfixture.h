#pragma once

// An application delegate wired to fakes: a scripted backend behind a fake connection, and
// fake notch, presence, onboarding, analytics, login item, updater and clipboard that write
// what they are asked into one log. Everything runs in virtual time.

#include "BumpCore/accountclient.h"
#include "BumpCore/autherror.h"
#include "BumpCore/bumpengine.h"
#include "BumpCore/presencereporter.h"
#include "BumpCore/sessionstore.h"
#include "app/shell/analyticsport.h"
#include "app/shell/appdelegate.h"
#include "app/shell/connectionport.h"
#include "app/shell/loginitemport.h"
#include "app/shell/notchport.h"
#include "app/shell/onboardingport.h"
#include "app/shell/pasteboard.h"
#include "app/shell/presenceport.h"
#include "app/shell/updaterport.h"
#include "platform/userdefaults.h"
#include "support/scriptedbackend.h"
#include "support/virtualtime.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace zelko::test {

/// What every fake writes to, one line per call.
struct ShellLog {
    QStringList lines;
    /// The lines that start with `prefix`, and forgets every line.
    QStringList take(const QString &prefix = {})
    {
        QStringList out;
        for (const QString &line : std::as_const(lines))
            if (line.startsWith(prefix))
                out.append(line);
        lines.clear();
        return out;
    }
    bool contains(const QString &line) const { return lines.contains(line); }
};

class MemorySessionStore final : public SessionStore {
public:
    std::optional<QString> token;
    bool failSave = false;
    /// With `failSave`: fails as the keychain does on a session bus without a Secret Service.
    bool noKeychain = false;
    std::optional<QString> load() override { return token; }
    void save(const QString &t) override
    {
        if (failSave && noKeychain)
            throw SessionStoreError(QStringLiteral("g-dbus-error-quark"), 2,
                QStringLiteral("The name org.freedesktop.secrets was not provided by any "
                               ".service files"),
                SessionStoreError::Cause::noKeychain);
        if (failSave)
            throw SessionStoreError(QStringLiteral("file"), 5, QStringLiteral("disk full"));
        token = t;
    }
    void clear() override { token.reset(); }
};

/// Sign-up and sign-in answer with a token, or throw `error` when set.
class FakeAccountClient final : public AccountClient {
public:
    std::optional<AuthError> error;
    QStringList calls;
    QCoro::Task<QString> signUp(QString email, QString, QString username, QString) override
    {
        calls.append(QStringLiteral("signUp ") + email + QLatin1Char(' ') + username);
        if (error)
            throw *error;
        co_return QStringLiteral("session-from-signup");
    }
    QCoro::Task<QString> signIn(QString username, QString) override
    {
        calls.append(QStringLiteral("signIn ") + username);
        if (error)
            throw *error;
        co_return QStringLiteral("session-from-signin");
    }
    QCoro::Task<QString> jwt(QString) override { co_return QStringLiteral("jwt"); }
    QCoro::Task<> signOut(QString session) override
    {
        calls.append(QStringLiteral("signOut ") + session);
        co_return;
    }
};

/// Log-ins succeed exactly when the store holds a token, unless `loginError` says otherwise;
/// with `holdLogins` they wait until the test settles `heldLogin`.
class FakeConnection final : public ConnectionPort {
public:
    FakeConnection(ScriptedBackend &backend, ShellLog &log) : m_backend(backend), m_log(log) { }

    MemorySessionStore store;
    FakeAccountClient account;
    std::exception_ptr loginError;
    bool holdLogins = false;
    std::optional<Promise<LoginResult>> heldLogin;
    /// Answers `clientMutation`; throws what it throws.
    std::function<Json(const QString &, const Json &)> onClientMutation;
    /// What the delegate wants told when the real-time connection opens.
    std::function<void()> onConnectionOpened;

    Backend &backend() override { return m_backend; }
    AccountClient &accountClient() override { return account; }
    SessionStore &sessionStore() override { return store; }

    QCoro::Task<LoginResult> loginFromStoredSession() override
    {
        m_log.lines.append(QStringLiteral("connection restore"));
        return answer();
    }
    QCoro::Task<LoginResult> login() override
    {
        m_log.lines.append(QStringLiteral("connection login"));
        return answer();
    }
    QCoro::Task<> logout() override
    {
        m_log.lines.append(QStringLiteral("connection logout"));
        store.clear();
        co_return;
    }
    void setOnConnectionOpened(std::function<void()> handler) override
    {
        onConnectionOpened = std::move(handler);
    }
    QCoro::Task<Json> clientMutation(QString name, Json args) override
    {
        m_log.lines.append(QStringLiteral("client ") + name + QLatin1Char(' ')
            + QString::fromStdString(args.dump()));
        co_return onClientMutation(name, args);
    }

private:
    QCoro::Task<LoginResult> answer()
    {
        if (holdLogins) {
            heldLogin.emplace();
            co_return co_await heldLogin->future();
        }
        if (loginError)
            co_return LoginResult::failure(loginError);
        if (!store.token)
            co_return LoginResult::failure(std::make_exception_ptr(AuthError::noSession()));
        co_return LoginResult::success(AuthSession { *store.token, QStringLiteral("jwt") });
    }

    ScriptedBackend &m_backend;
    ShellLog &m_log;
};

QString describe(const Friend &f);

class FakeNotch final : public NotchPort {
public:
    explicit FakeNotch(ShellLog &log) : m_log(log) { }
    ~FakeNotch() override { m_log.lines.append(QStringLiteral("notch gone")); }
    std::function<void()> onBarEnter;

    void start() override { m_log.lines.append(QStringLiteral("notch start")); }
    void setOnBarEnter(std::function<void()> handler) override { onBarEnter = std::move(handler); }
    void setFriends(std::vector<Friend> friends) override;
    void showSendOutcome(SendOutcome outcome, const Friend &person) override
    {
        m_log.lines.append(
            QStringLiteral("notch outcome %1 %2").arg(person.id(), caseName(outcome)));
    }
    void showIncomingBump(const Friend &person, int tier) override
    {
        m_log.lines.append(QStringLiteral("notch incoming %1 %2").arg(person.id()).arg(tier));
    }
    void flashEvent(InlineEvent event, const Friend &person, double seconds) override;
    void showArrival(const Friend &person) override
    {
        m_log.lines.append(QStringLiteral("notch arrival ") + person.id());
    }
    void setMyState(PresenceState state, bool showWord) override
    {
        m_log.lines.append(
            QStringLiteral("notch myState %1%2")
                .arg(rawValue(state), showWord ? QStringLiteral(" word") : QString()));
    }
    void setTimedBubble(const QString &id, const Bubble &bubble, double seconds) override;

private:
    ShellLog &m_log;
};

/// A presence engine whose resolved state is `resolved` (or focus while manual focus is on
/// and `resolved` is online), over a real reporter.
class FakePresence final : public PresencePort {
public:
    FakePresence(std::unique_ptr<PresenceReporter> reporter, ShellLog &log)
        : m_reporter(std::move(reporter)), m_log(log)
    {
    }
    ~FakePresence() override { m_log.lines.append(QStringLiteral("presence gone")); }

    PresenceState resolved = PresenceState::online;

    void start() override { m_log.lines.append(QStringLiteral("presence start")); }
    void stop() override { m_log.lines.append(QStringLiteral("presence stop")); }
    void evaluate() override
    {
        PresenceState next = resolved;
        if (next == PresenceState::online && m_manualFocus)
            next = PresenceState::focus;
        setState(next);
    }
    /// As the engine reports a change the machine detected.
    void setState(PresenceState state)
    {
        if (state == m_state)
            return;
        m_state = state;
        if (m_onState)
            m_onState(state);
    }
    PresenceState state() const override { return m_state; }
    bool manualFocus() const override { return m_manualFocus; }
    void setManualFocus(bool on) override { m_manualFocus = on; }
    void setOnState(std::function<void(PresenceState)> handler) override
    {
        m_onState = std::move(handler);
    }
    PresenceReporter &reporter() override { return *m_reporter; }

private:
    std::unique_ptr<PresenceReporter> m_reporter;
    ShellLog &m_log;
    PresenceState m_state = PresenceState::online;
    bool m_manualFocus = false;
    std::function<void(PresenceState)> m_onState;
};

/// An onboarding window whose `done` is the delegate's finishOnboarding, as the real
/// services' `done` is.
class FakeOnboarding final : public OnboardingPort {
public:
    FakeOnboarding(AppDelegate &delegate, std::optional<QString> code, ShellLog &log)
        : m_delegate(&delegate), m_code(code.value_or(QString())), m_log(log)
    {
        m_log.lines.append(QStringLiteral("onboarding made code=") + m_code);
    }
    ~FakeOnboarding() override { m_log.lines.append(QStringLiteral("onboarding gone")); }

    bool atGate = false;
    std::function<void()> onClose;

    void show() override { m_log.lines.append(QStringLiteral("onboarding show")); }
    void orderOut() override { m_log.lines.append(QStringLiteral("onboarding orderOut")); }
    void setOnClose(std::function<void()> handler) override { onClose = std::move(handler); }
    bool isAtGate() const override { return atGate; }
    QString code() const override { return m_code; }
    void setCode(const QString &code) override { m_code = code; }
    void done() override
    {
        if (m_delegate)
            m_delegate->finishOnboarding();
    }
    /// The user's close button.
    void userCloses()
    {
        if (onClose)
            onClose();
    }

private:
    QPointer<AppDelegate> m_delegate;
    QString m_code;
    ShellLog &m_log;
};

class FakeAnalytics final : public AnalyticsPort {
public:
    explicit FakeAnalytics(ShellLog &log) : m_log(log) { }
    bool started = false;
    void startAnalytics(const AppConfig &config) override
    {
        if (started || config.posthogKey.isEmpty())
            return;
        started = true;
        capture(QStringLiteral("app_opened"), {});
    }
    bool analyticsStarted() const override { return started; }
    void capture(const QString &event, const QJsonObject &properties) override
    {
        QString line = QStringLiteral("event ") + event;
        if (!properties.isEmpty())
            line += QLatin1Char(' ')
                + QString::fromUtf8(QJsonDocument(properties).toJson(QJsonDocument::Compact));
        m_log.lines.append(line);
    }
    void identify(const QString &id, const QJsonObject &properties) override
    {
        m_log.lines.append(
            QStringLiteral("identify %1 %2")
                .arg(id,
                    QString::fromUtf8(QJsonDocument(properties).toJson(QJsonDocument::Compact))));
    }
    void reset() override { m_log.lines.append(QStringLiteral("analytics reset")); }

private:
    ShellLog &m_log;
};

class FakeLoginItem final : public LoginItemPort {
public:
    explicit FakeLoginItem(ShellLog &log) : m_log(log) { }
    Status current = Status::notRegistered;
    bool fail = false;
    Status status() const override { return current; }
    void registerItem() override
    {
        m_log.lines.append(QStringLiteral("loginItem register"));
        if (fail)
            throw std::runtime_error("needs approval");
        current = Status::enabled;
    }
    void unregisterItem() override
    {
        m_log.lines.append(QStringLiteral("loginItem unregister"));
        if (fail)
            throw std::runtime_error("failed");
        current = Status::notRegistered;
    }

private:
    ShellLog &m_log;
};

class FakeUpdater final : public UpdaterPort {
public:
    explicit FakeUpdater(ShellLog &log) : m_log(log) { }
    void checkForUpdates() override { m_log.lines.append(QStringLiteral("updater check")); }

private:
    ShellLog &m_log;
};

class FakePasteboard final : public Pasteboard {
public:
    std::optional<QString> contents;
    int reads = 0;
    std::optional<QString> text() const override
    {
        ++const_cast<FakePasteboard *>(this)->reads;
        return contents;
    }
    void setText(const QString &t) override { contents = t; }
};

/// The delegate over all the fakes. `launch()` is left to each test, after it set the scene.
class ShellTest : public ::testing::Test {
protected:
    ShellLog log;
    ScriptedBackend backend;
    MemoryDefaults defaults;
    VirtualTime time;
    QNetworkAccessManager network;
    FakeAnalytics analytics { log };
    FakeLoginItem loginItem { log };
    FakeUpdater updater { log };
    FakePasteboard pasteboard;
    AppConfig config = testConfig();
    QString version = QStringLiteral("1.2.3");

    FakeConnection *connection = nullptr;
    int notchesMade = 0;
    int quits = 0;
    /// What the settings menu is popped up with: the test decides what to choose.
    std::function<void(QMenu &)> onMenu;
    /// Answers the removal alert; returns the button to press.
    std::function<QAbstractButton *(QMessageBox &)> onAlert;
    /// Makes the presence engine instead of a `FakePresence` when set.
    std::function<std::unique_ptr<PresencePort>(std::unique_ptr<PresenceReporter>)> makePresence;
    /// Makes the notch instead of a `FakeNotch` when set.
    std::function<std::unique_ptr<NotchPort>(NotchModel &)> makeNotch;
    /// Makes the onboarding window instead of a `FakeOnboarding` when set.
    std::function<std::unique_ptr<OnboardingPort>(AppDelegate &, std::optional<QString>)>
        makeOnboarding;
    /// Set up before `launch()` by the connection factory.
    std::function<void(FakeConnection &)> prepareConnection;

    std::unique_ptr<AppDelegate> delegate;

    static AppConfig testConfig();

    void SetUp() override;
    void TearDown() override;

    /// Launches and lets the restore task end.
    void launch();
    /// Launches with a stored session, so that the running state starts with the notch, and
    /// lets the notch start.
    void launchSignedIn();
    /// Delivers a friends snapshot.
    void pushFriends(const Json &friends);
    /// Runs whatever is due and the event loop's posted work (released windows).
    void settle();
};

/// One friend as `friends:list` delivers it.
Json friendJson(const std::string &id, const std::string &state = "online", bool unacked = false);
Friend friendOf(const std::string &id, const std::string &state = "online", bool unacked = false);

} // namespace zelko::test
