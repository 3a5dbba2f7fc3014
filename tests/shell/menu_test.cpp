// The settings menu, invitation links, redemptions and the removal alert.
#include "tests/shell/shellfixture.h"

#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace zelko::test {
namespace {

// Each test starts launched and signed in, with the launch's log entries discarded so later takes
// see only what the test caused.
class Menu : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        launchSignedIn();
        log.take();
    }

    // Builds a new menu on each call, so titles reflect the state at that moment; separators show
    // as "---".
    QStringList titles()
    {
        QStringList out;
        const auto menu = delegate->buildSettingsMenu();
        for (QAction *a : menu->actions())
            out.append(a->isSeparator() ? QStringLiteral("---") : a->text());
        return out;
    }

    /// Opens the menu through the notch's gear and chooses the item titled `title`.
    void choose(const QString &title)
    {
        bool found = false;
        onMenu = [&](QMenu &menu) {
            for (QAction *a : menu.actions())
                if (a->text() == title) {
                    found = true;
                    a->trigger();
                }
        };
        delegate->model().onSettings()();
        onMenu = nullptr;
        ASSERT_TRUE(found) << title.toStdString();
    }
};

TEST_F(Menu, TitlesShowTheStateWhenTheMenuOpens)
{
    // The positions here (3 sound, 4 login, 5 focus detection) are the indexes used by the tests
    // below.
    EXPECT_EQ(titles(),
        (QStringList { QStringLiteral("zelko \u00B7 zelko 1.2.3"), QStringLiteral("---"),
            QStringLiteral("invite someone"), QStringLiteral("sound: on"),
            QStringLiteral("open at login: off"), QStringLiteral("focus detection: on"),
            QStringLiteral("check for updates\u2026"), QStringLiteral("---"),
            QStringLiteral("sign out"), QStringLiteral("quit zelko") }));
    const auto menu = delegate->buildSettingsMenu();
    // The header line is disabled, and quit carries Ctrl+Q.
    EXPECT_FALSE(menu->actions().first()->isEnabled());
    EXPECT_EQ(menu->actions().last()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    backend.push(QStringLiteral("auth:me"),
        Json { { "_id", "u1" }, { "username", "a&b" }, { "displayName", "Ann" } });
    // With the version emptied, the fixture is torn down and set up again by hand, so the launch
    // below builds its header without one.
    version.clear();
    TearDown();
    // Deliberately the plain fixture's set-up: this test launches on its own terms.
    ShellTest::SetUp(); // NOLINT(bugprone-parent-virtual-call)
    launchSignedIn();
    backend.push(QStringLiteral("auth:me"),
        Json { { "_id", "u1" }, { "username", "a&b" }, { "displayName", "Ann" } });
    // No version: the header ends with the space after the product word.
    EXPECT_EQ(delegate->menuHeader(), QStringLiteral("@a&b \u00B7 zelko "));
    // The menu title doubles '&' so that Qt shows it literally instead of as a shortcut marker.
    EXPECT_EQ(titles().first(), QStringLiteral("@a&&b \u00B7 zelko ")) << "& is no mnemonic";
}

// Only a stored false reads as off. A missing value, true, or a non-bool such as "no", "off" or 0
// all read as on. Choosing the item stores the opposite bool. Example: "no" shows "sound: on", and
// after the choice false is stored.
TEST_F(Menu, TogglesTitlesForEveryStoredValue)
{
    struct Case {
        const char *key;
        std::optional<QJsonValue> stored;
        int item;
        const char *title;
        std::optional<QJsonValue> afterChoice;
    };
    const Case cases[] = {
        { "soundEnabled", std::nullopt, 3, "sound: on", false },
        { "soundEnabled", true, 3, "sound: on", false },
        { "soundEnabled", false, 3, "sound: off", true },
        { "soundEnabled", QStringLiteral("no"), 3, "sound: on", false },
        { "focusDetectionEnabled", std::nullopt, 5, "focus detection: on", false },
        { "focusDetectionEnabled", true, 5, "focus detection: on", false },
        { "focusDetectionEnabled", false, 5, "focus detection: off", true },
        { "focusDetectionEnabled", QStringLiteral("off"), 5, "focus detection: on", false },
        { "focusDetectionEnabled", 0, 5, "focus detection: on", false },
    };
    for (const Case &c : cases) {
        const QString key = QString::fromLatin1(c.key);
        if (c.stored)
            defaults.setValue(key, *c.stored);
        else
            defaults.remove(key);
        EXPECT_EQ(titles().at(c.item), QString::fromUtf8(c.title)) << c.key;
        choose(QString::fromUtf8(c.title));
        EXPECT_EQ(defaults.value(key), c.afterChoice) << c.key << " " << c.title;
    }
}

TEST_F(Menu, SoundToggleShowsItsWordAndTwoChoicesEndWhereTheyStarted)
{
    // Two choices flip the stored value back to true and show one bubble for each word.
    choose(QStringLiteral("sound: on"));
    choose(QStringLiteral("sound: off"));
    EXPECT_EQ(defaults.boolValue(QStringLiteral("soundEnabled")), true);
    EXPECT_EQ(log.take(QStringLiteral("notch bubble")),
        (QStringList { QStringLiteral("notch bubble me \"sound off\" 2"),
            QStringLiteral("notch bubble me \"sound on\" 2") }));

    // Without the notch the sound item changes nothing.
    delegate->stopRunning();
    // With the notch stopped, toggleSound leaves the stored value as it was.
    delegate->toggleSound();
    EXPECT_EQ(defaults.boolValue(QStringLiteral("soundEnabled")), true);
}

TEST_F(Menu, LoginItemStatusAndToggle)
{
    using Status = LoginItemPort::Status;
    // Every non-enabled status reads as off and choosing it registers. After the fake's register
    // the status is enabled, so the title below reads on.
    for (Status s : { Status::notRegistered, Status::requiresApproval, Status::notFound }) {
        loginItem.current = s;
        EXPECT_EQ(titles().at(4), QStringLiteral("open at login: off"));
        choose(QStringLiteral("open at login: off"));
        EXPECT_EQ(log.take(QStringLiteral("loginItem")),
            QStringList { QStringLiteral("loginItem register") });
    }
    EXPECT_EQ(titles().at(4), QStringLiteral("open at login: on"));
    choose(QStringLiteral("open at login: on"));
    EXPECT_EQ(log.take(QStringLiteral("loginItem")),
        QStringList { QStringLiteral("loginItem unregister") });

    // A failure is ignored; the next opening shows the true status.
    loginItem.fail = true;
    choose(QStringLiteral("open at login: off"));
    EXPECT_EQ(titles().at(4), QStringLiteral("open at login: off"));
}

TEST_F(Menu, UpdatesSignOutAndQuit)
{
    choose(QStringLiteral("check for updates\u2026"));
    EXPECT_EQ(log.take(QStringLiteral("updater")), QStringList { QStringLiteral("updater check") });

    // Quit leaves one call pending and quits only after that call resolves, exactly once.
    backend.respond(QStringLiteral("presence:leave"), {});
    choose(QStringLiteral("quit zelko"));
    ASSERT_EQ(backend.pending().size(), 1u);
    backend.takePending()->promise.resolve(Json());
    EXPECT_EQ(quits, 1);
}

TEST_F(Menu, SignOutFromTheMenu)
{
    choose(QStringLiteral("sign out"));
    // Sign-out runs asynchronously; settle lets it finish before onboarding is checked.
    settle();
    EXPECT_FALSE(delegate->signedIn());
    EXPECT_NE(delegate->onboarding(), nullptr);
}

TEST_F(Menu, NoMenuWithoutTheNotch)
{
    delegate->stopRunning();
    bool shown = false;
    onMenu = [&](QMenu &) { shown = true; };
    delegate->showSettingsMenu();
    EXPECT_FALSE(shown);
}

TEST_F(Menu, InviteLinkGoesToTheClipboard)
{
    // The returned token becomes the link's last path segment.
    backend.respond(QStringLiteral("invites:create"), [](const BackendArgs &) {
        return Json { { "token", "tok123" }, { "expiresAt", 5.0 } };
    });
    pasteboard.contents = QStringLiteral("something else");
    delegate->model().onInvite()();
    settle();
    EXPECT_EQ(pasteboard.contents, QStringLiteral("https://zelko.example/i/tok123"));
    // The bubble is logged before the event.
    EXPECT_EQ(log.take(),
        (QStringList { QStringLiteral("notch bubble me \"link copied \u2713\" 2"),
            QStringLiteral("event invite_link_copied") }));

    // Without the notch the link is still copied and the event sent.
    delegate->stopRunning();
    pasteboard.contents.reset();
    auto task = delegate->copyInviteLink();
    EXPECT_EQ(pasteboard.contents, QStringLiteral("https://zelko.example/i/tok123"));
    EXPECT_EQ(log.take(QStringLiteral("event")),
        QStringList { QStringLiteral("event invite_link_copied") });
}

TEST_F(Menu, FailedInviteShowsItsWordAndNothingElse)
{
    backend.respond(QStringLiteral("invites:create"),
        [](const BackendArgs &) -> Json { throw ScriptedError(); });
    pasteboard.contents = QStringLiteral("kept");
    choose(QStringLiteral("invite someone"));
    settle();
    EXPECT_EQ(pasteboard.contents, QStringLiteral("kept"));
    EXPECT_EQ(
        log.take(), QStringList { QStringLiteral("notch bubble me \"couldn't make a link\" 2") });
}

TEST_F(Menu, RedemptionFlashesTheInviterOnlyWhenTheEngineHasThem)
{
    backend.respond(QStringLiteral("invites:redeem"), [](const BackendArgs &) {
        return Json { { "ok", true },
            { "friend", { { "id", "ann" }, { "username", "ann" }, { "displayName", "Ann" } } } };
    });
    auto first = delegate->redeemInvite(QStringLiteral("ABCD-EFGH"));
    // The event is sent at once. The flash waits until the friend list holds the inviter: here ann
    // arrives at 0.3 s, so the check by 0.4 s flashes.
    EXPECT_EQ(log.take(), QStringList { QStringLiteral("event invite_redeemed") });
    time.advanceSeconds(0.3);
    pushFriends(Json::array({ friendJson("ann") }));
    // Discards what pushing the friend list logged, leaving only the flash.
    log.take();
    time.advanceSeconds(0.1);
    EXPECT_EQ(log.take(), QStringList { QStringLiteral("notch flash addedYou ann 3") });

    // Not in the list after 0.4 s: no flash.
    pushFriends(Json::array());
    log.take();
    auto second = delegate->redeemInvite(QStringLiteral("ABCD-EFGH"));
    time.advanceSeconds(1);
    EXPECT_EQ(log.take(), QStringList { QStringLiteral("event invite_redeemed") });
}

TEST_F(Menu, RefusedRedemptionShowsWhyAndThrowingOneNothing)
{
    struct Case {
        Json answer;
        QString word;
        QString event;
    };
    // A missing reason is reported as "unknown" with a generic word. The event is logged before
    // the bubble.
    const Case cases[] = {
        { Json { { "ok", false }, { "reason", "expired" } },
            QStringLiteral("this invite expired. ask them for a new one"),
            QStringLiteral("event invite_redeem_failed {\"reason\":\"expired\"}") },
        { Json { { "ok", false } }, QStringLiteral("that code doesn't look right"),
            QStringLiteral("event invite_redeem_failed {\"reason\":\"unknown\"}") },
    };
    for (const Case &c : cases) {
        backend.respond(
            QStringLiteral("invites:redeem"), [&](const BackendArgs &) { return c.answer; });
        auto task = delegate->redeemInvite(QStringLiteral("ABCD-EFGH"));
        EXPECT_EQ(log.take(),
            (QStringList { c.event, QStringLiteral("notch bubble me \"%1\" 3").arg(c.word) }));
    }

    // A thrown error sends no event and shows no bubble, even after a second.
    backend.respond(QStringLiteral("invites:redeem"),
        [](const BackendArgs &) -> Json { throw ScriptedError(); });
    auto task = delegate->redeemInvite(QStringLiteral("ABCD-EFGH"));
    time.advanceSeconds(1);
    EXPECT_TRUE(log.take().isEmpty());
}

TEST_F(Menu, RemovalAlertRemovesOnlyOnRemove)
{
    QString text;
    QString informative;
    QStringList buttons;
    QString defaultButton;
    // Records what the alert shows and answers "keep".
    onAlert = [&](QMessageBox &box) -> QAbstractButton * {
        text = box.text();
        informative = box.informativeText();
        for (QAbstractButton *b : box.buttons())
            buttons.append(b->text());
        defaultButton = box.defaultButton() ? box.defaultButton()->text() : QString();
        for (QAbstractButton *b : box.buttons())
            if (b->text() == QStringLiteral("keep"))
                return b;
        return nullptr;
    };
    // Cleared so that only calls made after the alert count.
    backend.clearCalls();
    delegate->model().onRemove()(friendOf("ann"));
    settle();
    EXPECT_EQ(text, QStringLiteral("remove @ann?"));
    EXPECT_EQ(informative,
        QStringLiteral("they'll vanish from your notch, and you from theirs. "
                       "either of you can invite the other again."));
    EXPECT_EQ(defaultButton, QStringLiteral("remove"));
    EXPECT_TRUE(
        buttons.contains(QStringLiteral("remove")) && buttons.contains(QStringLiteral("keep")));
    EXPECT_TRUE(backend.calls().empty()) << "keep sends nothing";

    // The default button is "remove", so answering with it confirms.
    onAlert = [](QMessageBox &box) { return box.defaultButton(); };
    delegate->model().onRemove()(friendOf("ann"));
    ASSERT_EQ(backend.mutations(QStringLiteral("friends:remove")).size(), 1u);
    EXPECT_EQ(
        backend.mutations(QStringLiteral("friends:remove"))[0].args.at(QStringLiteral("userId")),
        BackendArg::string(QStringLiteral("ann")));
    // A failed removal is dropped.
    backend.takePending()->promise.reject(ScriptedError());
    settle();
}

} // namespace
} // namespace zelko::test
