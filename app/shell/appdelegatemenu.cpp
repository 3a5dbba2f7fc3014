// The application delegate's settings menu, invitation links, redemptions and friend removal.
#include "app/shell/appdelegate.h"

#include "BumpCore/bumpengine.h"
#include "BumpCore/invitecode.h"
#include "app/shell/analyticsport.h"
#include "app/shell/logging.h"
#include "app/shell/loginitemport.h"
#include "app/shell/notchport.h"
#include "app/shell/pasteboard.h"
#include "app/shell/shellpolicy.h"
#include "app/shell/updaterport.h"
#include "platform/async.h"
#include "platform/userdefaults.h"

#include <QAbstractButton>
#include <QCursor>
#include <QJsonObject>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace zelko {

namespace {

/// A menu title shows "&" as a mnemonic marker; a username must show as written.
QString menuText(QString text)
{
    // Each "&" is doubled so that the menu shows it as written; for example "a&b" becomes "a&&b",
    // which the menu displays as "a&b" with no mnemonic.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

/// Appends one item whose choice runs `action`; the connection ends with `context`.
QAction *addMenuItem(
    QMenu &menu, const QString &title, QObject *context, std::function<void()> action)
{
    QAction *item = menu.addAction(menuText(title));
    // With `this` as the context, Qt ends the connection when the delegate is destroyed, so a
    // later choice cannot reach a destroyed delegate; the lambda owns the moved action.
    QObject::connect(
        item, &QAction::triggered, context, [action = std::move(action)] { action(); });
    return item;
}

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

} // namespace

QString AppDelegate::menuHeader() const
{
    // Before `launch()` there is no engine, and without a signed-in record the header falls back
    // to "zelko"; for the user "ana" the header is "@ana · zelko " followed by the version.
    const auto &me = m_engine ? m_engine->me() : std::optional<MeRecord> {};
    QString header = me ? QStringLiteral("@") + me->username : QStringLiteral("zelko");
    header += QStringLiteral(" \u00B7 zelko ");
    header += m_env.version;
    return header;
}

std::unique_ptr<QMenu> AppDelegate::buildSettingsMenu()
{
    auto menu = std::make_unique<QMenu>();
    QAction *header = menu->addAction(menuText(menuHeader()));
    // The header is shown but cannot be chosen.
    header->setEnabled(false);
    menu->addSeparator();

    // The invitation task runs on its own and is not awaited here; it checks `m_alive` itself
    // after it resumes.
    addMenuItem(*menu, QStringLiteral("invite someone"), this, [this] { copyInviteLink(); });

    // A missing sound key counts as on, the same default that `toggleSound` uses.
    const bool soundOn
        = m_env.defaults.boolValue(QLatin1String(ShellKeys::soundEnabled)).value_or(true);
    addMenuItem(*menu, QStringLiteral("sound: ") + onOff(soundOn), this, [this] { toggleSound(); });

    // Every title reads the current state each time the menu is built, so reopening the menu shows
    // any change.
    const bool atLogin = m_env.loginItem.status() == LoginItemPort::Status::enabled;
    addMenuItem(*menu, QStringLiteral("open at login: ") + onOff(atLogin), this,
        [this] { toggleOpenAtLogin(); });

    // Only a stored false switches focus detection off; anything else counts as on.
    const bool focusOn
        = m_env.defaults.boolValue(QLatin1String(ShellKeys::focusDetectionEnabled)).value_or(true);
    addMenuItem(*menu, QStringLiteral("focus detection: ") + onOff(focusOn), this,
        [this] { toggleFocusDetection(); });

    addMenuItem(
        *menu, QStringLiteral("check for updates\u2026"), this, [this] { checkForUpdates(); });
    menu->addSeparator();
    addMenuItem(*menu, QStringLiteral("sign out"), this, [this] { signOut(); });

    QAction *quit = addMenuItem(*menu, QStringLiteral("quit zelko"), this, [this] { terminate(); });
    // Ctrl+Q is shown next to the quit item.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    return menu;
}

void AppDelegate::showSettingsMenu()
{
    // Without a notch there is nothing to anchor the menu to.
    if (!m_notch)
        return;
    // The menu is destroyed when this method returns, so the `popUpMenu` hook must be done with it
    // by then; `exec` blocks until the menu closes.
    const std::unique_ptr<QMenu> menu = buildSettingsMenu();
    if (m_env.factories.popUpMenu)
        m_env.factories.popUpMenu(*menu);
    else
        menu->exec(QCursor::pos());
}

void AppDelegate::toggleSound()
{
    // The change is confirmed by a word on the notch, so nothing changes while the notch is not
    // shown.
    if (!m_notch)
        return;
    const QString key = QLatin1String(ShellKeys::soundEnabled);
    // A missing key reads as on, so the first toggle stores false.
    const bool on = !m_env.defaults.boolValue(key).value_or(true);
    m_env.defaults.setValue(key, on);
    showWord(on ? QStringLiteral("sound on") : QStringLiteral("sound off"),
        ShellPolicy::soundWordSeconds);
}

void AppDelegate::toggleOpenAtLogin()
{
    try {
        // The status is read fresh; if registering or unregistering throws, the item stays as it
        // was.
        if (m_env.loginItem.status() == LoginItemPort::Status::enabled)
            m_env.loginItem.unregisterItem();
        else
            m_env.loginItem.registerItem();
    } catch (const std::exception &e) {
        // The menu shows the true status the next time it opens.
        qCInfo(lcShell) << "could not change the login item:" << e.what();
    }
}

void AppDelegate::toggleFocusDetection()
{
    const QString key = QLatin1String(ShellKeys::focusDetectionEnabled);
    const std::optional<bool> stored = m_env.defaults.boolValue(key);
    // A missing key (on) becomes false, true becomes false, and false becomes true; unlike sound,
    // this toggle needs no notch and shows no word.
    m_env.defaults.setValue(key, stored ? !*stored : false);
}

void AppDelegate::checkForUpdates()
{
    m_env.updater.checkForUpdates();
}

QCoro::Task<> AppDelegate::copyInviteLink()
{
    // The flag is copied before the await, because the delegate may be destroyed while the task is
    // suspended.
    const std::shared_ptr<bool> alive = m_alive;
    std::optional<InviteCreated> invite;
    try {
        invite = co_await m_engine->createInvite();
    } catch (const std::exception &e) {
        qCInfo(lcShell) << "could not create an invitation:" << e.what();
    }
    if (!*alive)
        co_return;
    // A thrown error leaves `invite` empty, which is reported as a failure.
    if (!invite) {
        showWord(QStringLiteral("couldn't make a link"), ShellPolicy::linkWordSeconds);
        co_return;
    }
    const QUrl link = InviteCode::landingURL(invite->token, m_env.config.landingSite);
    // The link is copied in its fully percent-encoded form.
    m_env.pasteboard.setText(link.toString(QUrl::FullyEncoded));
    showWord(QStringLiteral("link copied \u2713"), ShellPolicy::linkWordSeconds);
    capture(QStringLiteral("invite_link_copied"));
}

QCoro::Task<> AppDelegate::redeemInvite(QString code)
{
    const std::shared_ptr<bool> alive = m_alive;
    Scheduler &scheduler = m_env.scheduler;
    std::optional<RedeemResult> result;
    try {
        result = co_await m_engine->redeem(code);
    } catch (const std::exception &e) {
        // No connection or a server error: nothing is shown and nothing is sent.
        qCInfo(lcShell) << "redemption failed:" << e.what();
    }
    // A failed call shows nothing; only an answer from the backend goes on to analytics.
    if (!*alive || !result)
        co_return;

    if (result->ok)
        capture(QStringLiteral("invite_redeemed"));
    else
        capture(QStringLiteral("invite_redeem_failed"),
            QJsonObject {
                { QStringLiteral("reason"), result->reason.value_or(QStringLiteral("unknown")) } });

    if (!result->ok) {
        // Only a refusal shows its reason as a word on the notch.
        showWord(RedeemResult::failureCopy(result->reason, std::nullopt),
            ShellPolicy::inviteFailureSeconds);
        co_return;
    }
    // Accepted without naming the inviter (for example when already friends): there is no
    // face to flash, and nothing went wrong, so nothing is shown.
    if (!result->friendUser)
        co_return;
    // The friends snapshot that brings the inviter usually arrives right after the answer.
    co_await sleepFor(scheduler, ShellPolicy::redeemFlashDelay);
    if (!*alive)
        co_return;
    // The inviter is looked up by id after the delay; if the snapshot has not arrived yet, or the
    // notch is hidden, nothing flashes.
    const std::optional<Friend> inviter = m_engine->friendWithId(result->friendUser->id);
    if (inviter && m_notch)
        m_notch->flashEvent(InlineEvent::addedYou, *inviter, ShellPolicy::addedYouSeconds);
}

void AppDelegate::confirmRemove(const Friend &person)
{
    QMessageBox box;
    // Usernames come from the backend: shown as plain text, never interpreted as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(QStringLiteral("remove @") + person.username + QStringLiteral("?"));
    box.setInformativeText(QStringLiteral("they'll vanish from your notch, and you from theirs. "
                                          "either of you can invite the other again."));
    QPushButton *remove = box.addButton(QStringLiteral("remove"), QMessageBox::AcceptRole);
    QPushButton *keep = box.addButton(QStringLiteral("keep"), QMessageBox::RejectRole);
    // Enter chooses remove and Escape chooses keep.
    box.setDefaultButton(remove);
    box.setEscapeButton(keep);

    // `exec` runs a nested event loop in which the delegate may be destroyed, so the flag is
    // checked afterwards.
    const std::shared_ptr<bool> alive = m_alive;
    QAbstractButton *answer = nullptr;
    if (m_env.factories.runAlert) {
        answer = m_env.factories.runAlert(box);
    } else {
        box.exec();
        answer = box.clickedButton();
    }
    // Any answer other than remove keeps the friend, including no button at all.
    if (*alive && answer == remove)
        removeFriend(person.id());
}

QCoro::Task<> AppDelegate::removeFriend(QString id)
{
    try {
        co_await m_engine->removeFriend(id);
    } catch (const std::exception &e) {
        // The friend simply stays in the strip.
        qCInfo(lcShell) << "could not remove a friend:" << e.what();
    }
}

} // namespace zelko
