// The application delegate's lifecycle: launch, restore, the running state, the notch and the
// onboarding window, sign-in, sign-out, quitting and links opened from outside.
#include "app/shell/appdelegate.h"

#include "BumpCore/accountclient.h"
#include "BumpCore/autherror.h"
#include "BumpCore/bumpengine.h"
#include "BumpCore/deviceid.h"
#include "BumpCore/httpexchange.h"
#include "BumpCore/invitecode.h"
#include "BumpCore/presencereporter.h"
#include "BumpCore/sessionstore.h"
#include "app/shell/analyticsport.h"
#include "app/shell/connectionport.h"
#include "app/shell/logging.h"
#include "app/shell/loginitemport.h"
#include "app/shell/notchport.h"
#include "app/shell/onboardingport.h"
#include "app/shell/pasteboard.h"
#include "app/shell/presenceport.h"
#include "app/shell/shellpolicy.h"
#include "platform/async.h"
#include "platform/userdefaults.h"

#include <QMetaObject>
#include <QRandomGenerator>

#include <algorithm>
#include <exception>
#include <utility>

namespace zelko {

AppDelegate::AppDelegate(ShellEnvironment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment))
{
}

AppDelegate::~AppDelegate()
{
    *m_alive = false;
    // Windows and controllers go first, while the model, the engine and the connection they
    // refer to still exist; a window closed by its destruction reports nothing.
    if (m_onboarding)
        m_onboarding->setOnClose({});
    m_onboarding.reset();
    m_restoreRetry.cancel();
    m_notchStart.cancel();
    m_notch.reset();
    m_retired.clear();
    m_presence.reset();
    m_engine.reset();
    m_profile.reset();
    m_connection.reset();
}

// ---- what the application asks --------------------------------------------------------------

void AppDelegate::launch()
{
    if (m_launched)
        return;
    m_launched = true;

    // There is nothing to switch off for an "accessory" application here: with no window of
    // its own the process has no task-bar entry until the notch (a tool window) or the
    // onboarding window shows, and main() keeps the event loop running with no window open.
    m_env.analytics.startAnalytics(m_env.config);

    m_connection = m_env.factories.makeConnection(m_env.config);
    m_connection->setOnConnectionOpened([self = QPointer<AppDelegate>(this)] {
        if (self)
            self->checkSessionNowIfWaiting();
    });
    m_engine = std::make_unique<BumpEngine>(
        m_connection->backend(), m_env.defaults, m_env.clock, m_env.scheduler);
    m_profile.emplace(m_connection->backend(), m_env.network, m_env.scheduler);
    wireCallbacks();

    // A code copied from an invitation page before installing: only short texts are looked at,
    // and the clipboard is neither cleared nor written.
    if (!m_pendingCode)
        m_pendingCode = InviteCode::fromPasteboardString(m_env.pasteboard.text());

    restoreSession();
}

AppDelegate::TerminateReply AppDelegate::shouldTerminate()
{
    if (!m_presence)
        return TerminateReply::now;
    leaveThenQuit(m_presence);
    return TerminateReply::later;
}

void AppDelegate::terminate()
{
    if (m_terminating)
        return;
    m_terminating = true;
    qCInfo(lcShell) << "quitting";
    if (shouldTerminate() == TerminateReply::now)
        m_env.quit();
}

namespace {

/// Awaits the reporter's leave and settles `done`, whatever the call did.
QCoro::Task<> leaveInto(std::shared_ptr<PresencePort> presence, Promise<void> done)
{
    try {
        co_await presence->reporter().leave();
    } catch (...) {
        // The reporter swallows its failures; anything else still must not hold up the quit.
    }
    done.resolve();
}

} // namespace

QCoro::Task<> AppDelegate::leaveWithinBound(std::shared_ptr<PresencePort> presence)
{
    Promise<void> done;
    // Without a connection the leave call may never be answered: the bound lets the caller
    // go on anyway.
    TimerHandle bound = m_env.scheduler.after(ShellPolicy::leaveBound, [done] {
        qCInfo(lcShell) << "presence:leave unanswered; going on";
        done.resolve();
    });
    leaveInto(std::move(presence), done);
    co_await done.future();
}

QCoro::Task<> AppDelegate::leaveThenQuit(std::shared_ptr<PresencePort> presence)
{
    const auto quit = m_env.quit;
    co_await leaveWithinBound(std::move(presence));
    if (quit)
        quit();
}

void AppDelegate::openURLs(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        if (std::optional<QString> code = InviteCode::from(url)) {
            acceptLinkCode(*code);
            return;
        }
    }
}

void AppDelegate::openLinks(const QStringList &texts)
{
    for (const QString &text : texts) {
        if (std::optional<QString> code = InviteCode::fromLinkText(text)) {
            acceptLinkCode(*code);
            return;
        }
    }
}

void AppDelegate::acceptLinkCode(const QString &code)
{
    if (m_signedIn) {
        redeemInvite(code);
        return;
    }
    m_pendingCode = code;
    if (m_onboarding)
        m_onboarding->setCode(code);
}

// ---- lifecycle ------------------------------------------------------------------------------

namespace {

/// A failed log-in from the stored session that says nothing about the session.
struct Unchecked {
    /// What kept it from being checked, for the log.
    QString why;
    /// The answer's `Retry-After`, when it had one.
    std::optional<QString> retryAfter;
};

/// Why a failed log-in from the stored session says nothing about the session: the account
/// service was not reached (no network, a time-out, an answer that is not HTTP), could not
/// judge it for now (a server error) or asked to be asked again later (408 Request Timeout,
/// 429 Too Many Requests). None when the failure is a judgement: no stored session, a refusal,
/// or an answer that makes no sense.
std::optional<Unchecked> uncheckedBecause(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthError &e) {
        if (e.status == 0 && e.code == AuthError::network().code)
            return Unchecked { QStringLiteral("no connection"), std::nullopt };
        if ((e.status >= 500 && e.status <= 599) || e.status == 408 || e.status == 429)
            return Unchecked { QStringLiteral("status %1").arg(e.status), e.retryAfter };
    } catch (...) {
    }
    return std::nullopt;
}

/// What a sign-in shows when there is no keychain to keep its session in.
AuthError noKeyringError()
{
    return AuthError(0, QStringLiteral("NO_KEYRING"),
        QStringLiteral("zelko needs a keyring to keep you signed in. "
                       "install gnome-keyring (or any secret service)"));
}

} // namespace

QCoro::Task<> AppDelegate::restoreSession()
{
    const std::shared_ptr<bool> alive = m_alive;
    m_restoreRetry.cancel();
    const LoginResult result = co_await m_connection->loginFromStoredSession();
    if (!*alive)
        co_return;
    if (result.ok()) {
        qCInfo(lcShell) << "restored the stored session";
        startRunning(true);
        co_return;
    }
    if (const std::optional<Unchecked> unchecked = uncheckedBecause(result.error())) {
        // A machine whose network comes up after the session started (exactly when the login
        // item starts us) must not be signed out: the session was never refused. Nothing is
        // shown until it is checked.
        Duration wait = m_restoreBackoff.next(QRandomGenerator::global()->generateDouble());
        Duration asked = Duration::zero();
        if (unchecked->retryAfter) {
            // A service shedding load may ask for a longer pause: it gets it, within a bound.
            if (const auto delay = retryAfterDelay(*unchecked->retryAfter, m_env.clock.now()))
                asked = std::min(*delay, ShellPolicy::restoreRetryAfterMaximum);
        }
        wait = std::max(wait, asked);
        m_restoreNotBefore = m_env.clock.sinceBoot() + asked;
        qCInfo(lcShell).nospace().noquote()
            << "could not check the stored session (" << unchecked->why
            << (asked > Duration::zero()
                       ? QStringLiteral(", asked to wait %1 s").arg(toSeconds(asked))
                       : QString())
            << "); keeping it, checking again in " << toSeconds(wait)
            << " s or when the connection opens";
        m_restoreRetry = m_env.scheduler.after(wait, [this] { restoreSession(); });
        co_return;
    }
    qCInfo(lcShell) << "no session restored; opening onboarding";
    showOnboarding();
}

void AppDelegate::checkSessionNowIfWaiting()
{
    // The real-time connection reaching the deployment is the sign that the network is back;
    // it changes nothing about a pause the account service itself asked for.
    if (!m_restoreRetry.isActive() || m_env.clock.sinceBoot() < m_restoreNotBefore)
        return;
    qCInfo(lcShell) << "the connection opened; checking the stored session";
    restoreSession();
}

void AppDelegate::startRunning(bool showNotch)
{
    if (m_presence) {
        // A second start without a stop in between must not leave an engine beating unseen.
        m_presence->stop();
        retire(std::move(m_presence));
    }
    m_signedIn = true;
    m_engine->start();

    auto reporter = std::make_unique<PresenceReporter>(m_connection->backend(),
        DeviceID::current(m_env.defaults), ShellPolicy::heartbeatInterval, m_env.clock,
        m_env.scheduler);
    std::shared_ptr<PresencePort> presence = m_env.factories.makePresence(std::move(reporter));
    presence->setOnState([self = QPointer<AppDelegate>(this)](PresenceState state) {
        if (self)
            self->presenceChanged(state);
    });
    presence->start();
    m_presence = std::move(presence);

    if (showNotch)
        this->showNotch();

    if (auto code = std::exchange(m_pendingCode, std::nullopt)) {
        // A link opened while onboarding is open also filled its code field, and onboarding
        // redeems that field right after the sign-in that brought us here. Redeemed twice, the
        // code would be refused the second time and onboarding would show the refusal of a
        // code that worked.
        if (m_onboarding && InviteCode::normalize(m_onboarding->code()) == code)
            qCInfo(lcShell) << "the pending code is onboarding's to redeem";
        else
            redeemInvite(*code);
    }
}

void AppDelegate::showNotch()
{
    if (m_notch)
        return;
    std::shared_ptr<NotchPort> notch = m_env.factories.makeNotch(m_model);
    notch->setOnBarEnter([self = QPointer<AppDelegate>(this)] {
        if (self && self->m_engine)
            self->m_engine->ack(std::nullopt);
    });
    notch->setFriends(m_engine ? m_engine->friends() : std::vector<Friend> {});
    m_notch = notch;
    // The panel is placed on the next turn, after this call returned and the controller was
    // stored, so that whatever the start reports finds the notch in place.
    m_notchStart = m_env.scheduler.after(Duration::zero(), [this, raw = notch.get()] {
        if (m_notch.get() == raw) {
            qCDebug(lcShell) << "notch shown";
            raw->start();
        }
    });
}

void AppDelegate::stopRunning()
{
    if (m_engine)
        m_engine->stop();
    if (m_presence) {
        m_presence->stop();
        retire(std::move(m_presence));
    }
    m_signedIn = false;
    m_notchStart.cancel();
    if (m_notch)
        retire(std::move(m_notch));
    m_model.setFriends({});
}

void AppDelegate::showOnboarding()
{
    if (m_onboarding) {
        // At most one onboarding window: an older one is replaced, not stacked.
        m_onboarding->setOnClose({});
        m_onboarding->orderOut();
        retire(std::move(m_onboarding));
    }
    const auto code = std::exchange(m_pendingCode, std::nullopt);
    std::shared_ptr<OnboardingPort> onboarding = m_env.factories.makeOnboarding(*this, code);
    onboarding->setOnClose([self = QPointer<AppDelegate>(this)] {
        if (self)
            self->onboardingClosed();
    });
    m_onboarding = onboarding;
    onboarding->show();
}

void AppDelegate::finishOnboarding()
{
    if (m_onboarding) {
        m_onboarding->setOnClose({});
        m_onboarding->orderOut();
        // The model may be inside its own `done` service right now.
        retire(std::move(m_onboarding));
    }
    showNotch();
}

void AppDelegate::onboardingClosed()
{
    if (m_signedIn)
        finishOnboarding();
    else
        terminate();
}

QCoro::Task<> AppDelegate::completeSignIn(QString sessionToken)
{
    const std::shared_ptr<bool> alive = m_alive;
    std::exception_ptr unsaved;
    try {
        m_connection->sessionStore().save(sessionToken);
    } catch (const std::exception &e) {
        // The store's own words (for the keyring: its error domain, code and message), never
        // the token.
        const auto *storeError = dynamic_cast<const SessionStoreError *>(&e);
        if (storeError && storeError->cause() == SessionStoreError::Cause::noKeychain) {
            qCWarning(lcShell) << "could not save the session, ending it: no keyring (no Secret "
                                  "Service answers on the session bus or can be started there):"
                               << e.what();
            // Trying again cannot help: the user is told what is missing.
            unsaved = std::make_exception_ptr(noKeyringError());
        } else {
            qCWarning(lcShell) << "could not save the session, ending it:" << e.what();
            unsaved = std::current_exception();
        }
    }
    if (unsaved) {
        // No keyring, or a locked one. The account service has just opened this session:
        // left open, every attempt would leave one more live session behind.
        co_await m_connection->accountClient().signOut(sessionToken);
        std::rethrow_exception(unsaved);
    }
    const LoginResult result = co_await m_connection->login();
    if (!*alive)
        co_return;
    if (!result.ok())
        std::rethrow_exception(result.error());
    startRunning(false);
    try {
        m_env.loginItem.registerItem();
    } catch (const std::exception &e) {
        qCInfo(lcShell) << "could not register the login item:" << e.what();
    }
}

QCoro::Task<> AppDelegate::signOut()
{
    if (m_signingOut)
        co_return;
    m_signingOut = true;
    const std::shared_ptr<bool> alive = m_alive;
    if (auto presence = m_presence) {
        co_await leaveWithinBound(std::move(presence));
        if (!*alive)
            co_return;
    }
    stopRunning();
    try {
        co_await m_connection->logout();
    } catch (const std::exception &e) {
        // Logging out never fails by contract; should it, onboarding still has to open.
        qCWarning(lcShell) << "log-out failed:" << e.what();
    }
    if (!*alive)
        co_return;
    if (m_env.analytics.analyticsStarted())
        m_env.analytics.reset();
    m_signingOut = false;
    qCInfo(lcShell) << "signed out";
    showOnboarding();
}

// ---- helpers --------------------------------------------------------------------------------

void AppDelegate::showWord(const QString &text, double seconds)
{
    if (m_notch)
        m_notch->setTimedBubble(QStringLiteral("me"), Bubble::word(text), seconds);
}

void AppDelegate::capture(const QString &event, const QJsonObject &properties)
{
    if (m_env.analytics.analyticsStarted())
        m_env.analytics.capture(event, properties);
}

void AppDelegate::retire(std::shared_ptr<void> object)
{
    if (!object)
        return;
    const bool scheduled = !m_retired.empty();
    m_retired.push_back(std::move(object));
    if (!scheduled)
        QMetaObject::invokeMethod(
            this, [this] { m_retired.clear(); }, Qt::QueuedConnection);
}

} // namespace zelko
