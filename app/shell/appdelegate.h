#pragma once

#include "BumpCore/modeltypes.h"
#include "BumpCore/profileservice.h"
#include "BumpCore/records.h"
#include "BumpUI/notchmodel.h"
#include "app/protocol/backoff.h"
#include "app/shell/shellenvironment.h"
#include "app/shell/shellpolicy.h"
#include "platform/clock.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

class QMenu;

namespace zelko {

class BumpEngine;

/// The spine of the application: owns every long-lived object, runs the launch sequence, the
/// restoring of a stored session, the running state (from a sign-in to the sign-out), the
/// notch and the onboarding window, quitting, and invitation links opened from outside; it
/// routes the engine's, the notch model's and the presence engine's reports to the notch and
/// to analytics, runs the settings menu, and carries out onboarding's services.
///
/// Main thread only. The tasks it starts hold it weakly: once it is gone they stop at their
/// next resumption (a quit in progress still quits).
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    /// The answer to a request to terminate.
    enum class TerminateReply { now, later };

    /// Keeps the environment and makes the empty notch model; nothing else is made until
    /// `launch()`.
    explicit AppDelegate(ShellEnvironment environment, QObject *parent = nullptr);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate &) = delete;
    AppDelegate &operator=(const AppDelegate &) = delete;

    // ---- what the application asks ----------------------------------------------------

    /// The launch sequence: analytics, the connection, the engine and the profile service,
    /// the callbacks, the clipboard code, then the restore task. Once. Throws what the
    /// connection factory throws for an unusable configuration.
    void launch();
    /// `now` when nobody is signed in. Otherwise `later`: `presence:leave` is awaited (at most
    /// `ShellPolicy::leaveBound`), then the environment's `quit` runs.
    TerminateReply shouldTerminate();
    /// A request to quit (the menu, closing onboarding before sign-in, the desktop's signals):
    /// asks `shouldTerminate` and quits at once when it answers `now`. A second request while
    /// the first waits does nothing.
    void terminate();
    /// Links opened from outside: the first that carries an invitation code decides; nothing
    /// but the code is taken from it. Redeemed at once while signed in, else kept pending
    /// (and written into the open onboarding window's code field).
    void openURLs(const QList<QUrl> &urls);
    /// The same for links that arrive as text (the command line, a second start's hand-over):
    /// the scheme and host are judged as written, which a parsed `QUrl` no longer shows.
    void openLinks(const QStringList &texts);

    // ---- lifecycle ----------------------------------------------------------------------

    /// Logs in from the stored session: the running state with the notch on success;
    /// onboarding without a stored session or when the account service refuses it. When the
    /// session could not be checked (no network, the account service unreachable or failing,
    /// or answering 408 or 429) it is kept, nothing is shown, and it is checked again after a
    /// backoff, or at once when the real-time connection opens. An answer's `Retry-After` that
    /// asks for longer (up to `ShellPolicy::restoreRetryAfterMaximum`) is waited out in full.
    QCoro::Task<> restoreSession();
    /// Enters the running state: the engine's subscriptions, a presence engine with its
    /// reporter, the notch when `showNotch`, and the redemption of a pending code (unless the
    /// open onboarding window holds the same code, which onboarding redeems itself).
    void startRunning(bool showNotch);
    /// Creates the notch controller when there is none; it starts on the scheduler's next
    /// turn, after this call returned.
    void showNotch();
    /// Leaves the running state: the engine and presence stop, the strip goes away, the
    /// model's friend list is emptied.
    void stopRunning();
    /// Opens the onboarding window, handing it the pending code (which is then cleared).
    void showOnboarding();
    /// Takes the onboarding window away (reporting no close) and shows the notch.
    void finishOnboarding();
    /// The user closed the onboarding window: finishes onboarding when signed in, else quits.
    void onboardingClosed();
    /// Saves the session token that onboarding's sign-in or sign-up returned, logs in, starts
    /// the running state without the notch and registers the login item. Throws the store's
    /// or the log-in's error; the running state is then not entered. A token the store cannot
    /// keep is signed out at the account service before the store's error is thrown; with no
    /// keychain at all, an `AuthError` whose text says that one is needed is thrown instead.
    QCoro::Task<> completeSignIn(QString sessionToken);
    /// The menu's "sign out": leave, stop, log out, reset analytics, open onboarding. Never
    /// throws; a second sign-out while one runs does nothing.
    QCoro::Task<> signOut();

    // ---- event routing ------------------------------------------------------------------

    /// Installs the engine's seven callbacks and the notch model's five action callbacks.
    void wireCallbacks();
    void friendsChanged(const std::vector<Friend> &friends);
    void meChanged(const std::optional<MeRecord> &me);
    void incomingBump(const Friend &person, int tier);
    void friendArrived(const Friend &person);
    void flashFriendEvent(const Friend &person, InlineEvent event, double seconds);
    void sendCorrected(const Friend &person, SendOutcome outcome);
    /// A click on a friend's face; `reply` when it answers that friend's shown bump.
    void bumpFriend(const Friend &person, bool reply);
    /// A click on the own item asking for `state` (focus, or online while focus shows).
    void chooseMyState(PresenceState state);
    void presenceChanged(PresenceState state);

    // ---- settings menu, invitations, removal --------------------------------------------

    /// Builds the settings menu and pops it up at the pointer; nothing while the notch is
    /// not shown.
    void showSettingsMenu();
    /// The settings menu with its titles as they are now; `showSettingsMenu` pops it up.
    std::unique_ptr<QMenu> buildSettingsMenu();
    /// The menu's header line: "@username" (or "zelko"), " · zelko " and the version.
    QString menuHeader() const;
    void toggleSound();
    void toggleOpenAtLogin();
    void toggleFocusDetection();
    void checkForUpdates();
    /// Creates an invitation and puts its link on the clipboard.
    QCoro::Task<> copyInviteLink();
    /// Redeems `code` for the signed-in user; shows the inviter, or why it was refused.
    QCoro::Task<> redeemInvite(QString code);
    /// Asks whether to remove `person`; "remove" removes, anything else keeps.
    void confirmRemove(const Friend &person);

    // ---- onboarding's services ----------------------------------------------------------

    QCoro::Task<> onboardingSignUp(
        QString email, QString password, QString username, QString displayName);
    QCoro::Task<> onboardingSignIn(QString username, QString password);
    QCoro::Task<UsernameAvailability> onboardingUsernameAvailable(QString username);
    QCoro::Task<RedeemResult> onboardingRedeem(QString code);
    QCoro::Task<> onboardingUploadPhoto(QByteArray jpeg);
    /// The landing link of a new invitation.
    QCoro::Task<QUrl> onboardingCreateInviteLink();
    /// Asks `username` to be friends: none when the request was made, else the reason
    /// ("failed" when the backend gave none). Throws the call's or the decoding's error.
    QCoro::Task<std::optional<QString>> onboardingRequestFriend(QString username);
    /// The engine's friend list, as it is now, is not empty.
    bool onboardingHasFriends() const;

    // ---- state --------------------------------------------------------------------------

    const AppConfig &config() const { return m_env.config; }
    NotchModel &model() { return m_model; }
    ConnectionPort *connection() const { return m_connection.get(); }
    BumpEngine *engine() const { return m_engine.get(); }
    const std::optional<ProfileService> &profile() const { return m_profile; }
    PresencePort *presence() const { return m_presence.get(); }
    NotchPort *notch() const { return m_notch.get(); }
    OnboardingPort *onboarding() const { return m_onboarding.get(); }
    const std::optional<QString> &pendingCode() const { return m_pendingCode; }
    bool signedIn() const { return m_signedIn; }

private:
    /// While a stored session waits to be checked again: checks it now.
    void checkSessionNowIfWaiting();
    /// A code from a link: redeemed at once while signed in, else pending and in the window.
    void acceptLinkCode(const QString &code);
    /// A word bubble on the own item, while the notch is shown.
    void showWord(const QString &text, double seconds);
    void capture(const QString &event, const QJsonObject &properties = {});
    /// Releases `object` on the next turn of the event loop, so that a window or controller
    /// whose own handler is still on the stack is not destroyed under it.
    void retire(std::shared_ptr<void> object);
    /// Awaits the reporter's leave for at most `ShellPolicy::leaveBound`.
    QCoro::Task<> leaveWithinBound(std::shared_ptr<PresencePort> presence);
    QCoro::Task<> leaveThenQuit(std::shared_ptr<PresencePort> presence);
    QCoro::Task<> removeFriend(QString id);

    ShellEnvironment m_env;
    NotchModel m_model;
    std::unique_ptr<ConnectionPort> m_connection;
    std::unique_ptr<BumpEngine> m_engine;
    std::optional<ProfileService> m_profile;
    /// Shared so that a quit in progress keeps the engine (and its reporter) to the end.
    std::shared_ptr<PresencePort> m_presence;
    std::shared_ptr<NotchPort> m_notch;
    TimerHandle m_notchStart;
    /// The next check of a stored session that could not be checked, and its waits.
    TimerHandle m_restoreRetry;
    protocol::Backoff m_restoreBackoff { ShellPolicy::restoreRetryInitial,
        ShellPolicy::restoreRetryMaximum };
    /// Before this moment (boot clock) the account service asked not to be asked again: the
    /// connection opening does not cut that pause short.
    BootTime m_restoreNotBefore {};
    std::shared_ptr<OnboardingPort> m_onboarding;
    std::optional<QString> m_pendingCode;
    /// True until the destructor starts. Coroutines check it after each resumption: a QPointer
    /// is cleared only after the destructor's body, while the members it tears down may still
    /// resume them.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    /// Objects released on the next turn (see `retire`).
    std::vector<std::shared_ptr<void>> m_retired;
    bool m_signedIn = false;
    bool m_launched = false;
    bool m_signingOut = false;
    bool m_terminating = false;
};

} // namespace zelko
