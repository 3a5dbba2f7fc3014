// Launch, restore, the running state, the notch and onboarding windows, sign-in, sign-out,
// quitting and links opened from outside.
#include "tests/shell/shellfixture.h"

#include "BumpCore/autherror.h"
#include "app/shell/shellpolicy.h"

namespace zelko::test {
namespace {

using Lifecycle = ShellTest;

TEST_F(Lifecycle, LaunchStartsAnalyticsThenOpensOnboardingWithoutAStoredSession)
{
    launch();
    // take returns the log's lines and empties it. The expected order is analytics first, then the
    // restore attempt, then onboarding with no code.
    EXPECT_EQ(log.take(),
        (QStringList { QStringLiteral("event app_opened"), QStringLiteral("connection restore"),
            QStringLiteral("onboarding made code="), QStringLiteral("onboarding show") }));
    EXPECT_FALSE(delegate->signedIn());
    EXPECT_EQ(delegate->notch(), nullptr);
    EXPECT_NE(delegate->engine(), nullptr);
    // Engine and profile exist before anyone signs in, yet nothing subscribes until then.
    EXPECT_TRUE(delegate->profile().has_value());
    // Nothing subscribes before someone is signed in.
    EXPECT_TRUE(backend.subscriptions().empty());
}

TEST_F(Lifecycle, ClipboardCodeAtLaunch)
{
    struct Case {
        const char *clipboard;
        std::optional<QString> pending;
    };
    // Clipboard text against the code expected: lower case is raised, eight characters gain a
    // hyphen, one space on each side is trimmed. Eleven characters pass, but thirteen are not
    // looked at, and neither are text that is not a code or an empty clipboard.
    const Case cases[] = {
        { "abcd-efgh", QStringLiteral("ABCD-EFGH") },
        { "abcdefgh", QStringLiteral("ABCD-EFGH") },
        { " ABCD-EFGH ", QStringLiteral("ABCD-EFGH") },
        { "  ABCD-EFGH  ", std::nullopt }, // 13 characters: not looked at
        { "hello", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case &c : cases) {
        // Each case needs a fresh fixture; the first TearDown undoes the fixture that gtest
        // already set up.
        TearDown();
        SetUp();
        // Set before launch, because the clipboard is read at launch.
        pasteboard.contents = QString::fromUtf8(c.clipboard);
        // A failed restore hands the code to onboarding: the code field shows it.
        launch();
        const QString expected = c.pending.value_or(QString());
        EXPECT_TRUE(log.contains(QStringLiteral("onboarding made code=") + expected))
            << c.clipboard << " gave " << log.lines.join(QLatin1Char('|')).toStdString();
        // The code is handed to the new window and then no longer held as pending.
        EXPECT_EQ(delegate->pendingCode(), std::nullopt) << "handed over and cleared";
        // The clipboard is only read, never written.
        EXPECT_EQ(pasteboard.contents, QString::fromUtf8(c.clipboard)) << "never written";
    }
}

TEST_F(Lifecycle, NoClipboardReadWhileACodeIsPending)
{
    pasteboard.contents = QStringLiteral("WXYZ-2345");
    // A link opened before launch makes its code pending. With a code pending the clipboard is not
    // read at all, and onboarding shows the link's code, not the clipboard's.
    delegate->openURLs({ QUrl(QStringLiteral("zelko://invite/ABCD-EFGH")) });
    launch();
    EXPECT_EQ(pasteboard.reads, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("onboarding made code=ABCD-EFGH")));
}

TEST_F(Lifecycle, RestoreSuccessRunsWithTheNotchAndRedeemsThePendingCode)
{
    // The scripted answer lets the redemption succeed.
    backend.respond(QStringLiteral("invites:redeem"), [](const BackendArgs &) {
        return Json { { "ok", true } };
    });
    pasteboard.contents = QStringLiteral("abcd-efgh");
    launchSignedIn();

    EXPECT_TRUE(delegate->signedIn());
    EXPECT_NE(delegate->presence(), nullptr);
    EXPECT_EQ(delegate->onboarding(), nullptr);
    EXPECT_EQ(delegate->pendingCode(), std::nullopt);
    // The running state's four calls come first and the clipboard code's redemption last, after
    // the restore succeeded.
    EXPECT_EQ(backend.callNames(),
        (QStringList { QStringLiteral("friends:list"), QStringLiteral("auth:me"),
            QStringLiteral("bumps:inbox"), QStringLiteral("bumps:sent"),
            QStringLiteral("invites:redeem") }));
    ASSERT_EQ(backend.mutations(QStringLiteral("invites:redeem")).size(), 1u);
    EXPECT_EQ(
        backend.mutations(QStringLiteral("invites:redeem"))[0].args.at(QStringLiteral("token")),
        BackendArg::string(QStringLiteral("ABCD-EFGH")));
    EXPECT_TRUE(log.contains(QStringLiteral("presence start")));
    EXPECT_TRUE(log.contains(QStringLiteral("event invite_redeemed")));
}

TEST_F(Lifecycle, NotchStartsOnTheNextTurnNotInsideShowNotch)
{
    launch();
    log.take();
    // With false, running starts without a notch, which waits for onboarding.
    delegate->startRunning(false);
    EXPECT_EQ(delegate->notch(), nullptr) << "the notch waits for onboarding";

    delegate->showNotch();
    ASSERT_NE(delegate->notch(), nullptr);
    // showNotch makes the notch and gives it the friends at once, but starting is scheduled for a
    // later turn.
    EXPECT_EQ(log.take(QStringLiteral("notch")),
        (QStringList { QStringLiteral("notch made"), QStringLiteral("notch friends ") }));
    // runDue runs the turn that showNotch scheduled, and only then does the notch start.
    time.runDue();
    EXPECT_EQ(log.take(QStringLiteral("notch")), QStringList { QStringLiteral("notch start") });

    // A second showNotch while a notch exists makes none and schedules no second start.
    delegate->showNotch();
    time.runDue();
    EXPECT_EQ(notchesMade, 1);
    EXPECT_TRUE(log.take(QStringLiteral("notch")).isEmpty());
}

TEST_F(Lifecycle, NotchShowsTheFriendsTheEngineHolds)
{
    launchSignedIn();
    pushFriends(Json::array({ friendJson("ann"), friendJson("bob") }));
    // Stopping keeps the engine's friends list, so the new notch made by startRunning shows ann
    // and bob without waiting for a push.
    delegate->stopRunning();
    settle();
    log.take();
    // The engine keeps its last list across a stop: a new notch shows it at once.
    delegate->startRunning(true);
    EXPECT_TRUE(log.contains(QStringLiteral("notch friends ann bob")));
}

TEST_F(Lifecycle, NotchDroppedBeforeItsTurnNeverStarts)
{
    launch();
    // The notch is made and then dropped before its scheduled turn; the turn finds nothing to
    // start and only the drop is logged.
    delegate->startRunning(true);
    delegate->stopRunning();
    settle();
    EXPECT_FALSE(log.contains(QStringLiteral("notch start")));
    EXPECT_TRUE(log.contains(QStringLiteral("notch gone")));
}

TEST_F(Lifecycle, RestoreOpensOnboardingOnlyWhenTheSessionIsMissingOrJudged)
{
    struct Case {
        const char *what;
        std::exception_ptr error;
        bool opensOnboarding;
    };
    // Errors that judge the session, such as no session, 400, 401, 403 or an undecodable answer,
    // open onboarding. Errors that say nothing about it, such as no connection, 408, 429 or 5xx,
    // keep the token and open nothing.
    const Case cases[] = {
        { "no session", std::make_exception_ptr(AuthError::noSession()), true },
        { "401", std::make_exception_ptr(AuthError(401, std::nullopt, QStringLiteral("no"))),
            true },
        { "403", std::make_exception_ptr(AuthError(403, std::nullopt, QStringLiteral("no"))),
            true },
        { "400", std::make_exception_ptr(AuthError(400, std::nullopt, QStringLiteral("bad"))),
            true },
        { "undecodable", std::make_exception_ptr(std::runtime_error("undecodable")), true },
        { "no connection", std::make_exception_ptr(AuthError::network()), false },
        { "408", std::make_exception_ptr(AuthError(408, std::nullopt, QStringLiteral("slow"))),
            false },
        { "429", std::make_exception_ptr(AuthError(429, std::nullopt, QStringLiteral("busy"))),
            false },
        { "503", std::make_exception_ptr(AuthError(503, std::nullopt, QStringLiteral("down"))),
            false },
        { "500", std::make_exception_ptr(AuthError(500, std::nullopt, QStringLiteral("oops"))),
            false },
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        // Before each launch the fresh connection gets a stored token and a login that fails with
        // the case's error.
        prepareConnection = [&c](FakeConnection &conn) {
            conn.store.token = QStringLiteral("stored");
            conn.loginError = c.error;
        };
        launch();
        EXPECT_FALSE(delegate->signedIn()) << c.what;
        EXPECT_EQ(delegate->notch(), nullptr) << c.what;
        EXPECT_EQ(delegate->onboarding() != nullptr, c.opensOnboarding) << c.what;
        // A session not judged must survive for the later checks, so its token is left in the
        // store.
        if (!c.opensOnboarding) {
            EXPECT_EQ(connection->store.token, QStringLiteral("stored")) << c.what;
        }
    }
}

TEST_F(Lifecycle, SessionUncheckedAtLaunchIsCheckedAgainUntilTheServiceAnswers)
{
    prepareConnection = [](FakeConnection &c) {
        c.store.token = QStringLiteral("stored");
        c.loginError = std::make_exception_ptr(AuthError::network());
    };
    // Opened before launch, this code stays pending through every failed check.
    delegate->openURLs({ QUrl(QStringLiteral("zelko://invite/ABCD-EFGH")) });
    launch();
    // Ten minutes offline: checked again and again, nothing shown, the code still pending.
    for (int minute = 0; minute < 10; ++minute)
        time.advanceSeconds(60);
    const auto attempts = log.take(QStringLiteral("connection restore")).size();
    // Only a lower bound is asserted, because the waits between checks lengthen over the ten
    // minutes.
    EXPECT_GE(attempts, 6);
    EXPECT_EQ(delegate->onboarding(), nullptr);
    EXPECT_EQ(delegate->notch(), nullptr);
    EXPECT_EQ(delegate->pendingCode(), QStringLiteral("ABCD-EFGH"));

    // The network is back: the next check signs in with no input at all.
    backend.respond(QStringLiteral("invites:redeem"), [](const BackendArgs &) {
        return Json { { "ok", true } };
    });
    connection->loginError = nullptr;
    // One longest wait is advanced, so the next scheduled check runs whatever the backoff has
    // grown to. It signs in, redeems the pending code once and opens no onboarding.
    time.advance(ShellPolicy::restoreRetryMaximum);
    settle();
    EXPECT_TRUE(delegate->signedIn());
    EXPECT_NE(delegate->notch(), nullptr);
    EXPECT_EQ(backend.mutations(QStringLiteral("invites:redeem")).size(), 1u);
    EXPECT_TRUE(log.take(QStringLiteral("onboarding")).isEmpty());

    // Checks end with the sign-in.
    time.advanceSeconds(600);
    EXPECT_TRUE(log.take(QStringLiteral("connection restore")).isEmpty());
}

TEST_F(Lifecycle, SessionUncheckedAtLaunchThenRefusedOpensOnboarding)
{
    prepareConnection = [](FakeConnection &c) {
        c.store.token = QStringLiteral("stored");
        c.loginError = std::make_exception_ptr(AuthError::network());
    };
    launch();
    // Thirty seconds of network failures still leave the session unjudged, so onboarding stays
    // closed.
    time.advanceSeconds(30);
    EXPECT_EQ(delegate->onboarding(), nullptr);
    // The next check's 401 judges the session: onboarding opens, nobody is signed in and checking
    // stops.
    connection->loginError
        = std::make_exception_ptr(AuthError(401, std::nullopt, QStringLiteral("expired")));
    time.advance(ShellPolicy::restoreRetryMaximum);
    EXPECT_FALSE(delegate->signedIn());
    EXPECT_NE(delegate->onboarding(), nullptr);
    log.take();
    time.advanceSeconds(600);
    EXPECT_TRUE(log.take(QStringLiteral("connection restore")).isEmpty()) << "no more checks";
}

TEST_F(Lifecycle, ConnectionOpeningChecksAWaitingSessionAtOnce)
{
    prepareConnection = [](FakeConnection &c) {
        c.store.token = QStringLiteral("stored");
        c.loginError = std::make_exception_ptr(AuthError::network());
    };
    launch();
    // After two minutes the backoff's wait is long, so a sign-in now proves the check came from
    // the connection opening.
    time.advanceSeconds(120); // the waits have grown
    log.take();
    connection->loginError = nullptr;
    ASSERT_TRUE(connection->onConnectionOpened);
    connection->onConnectionOpened();
    settle();
    EXPECT_TRUE(delegate->signedIn()) << "without waiting for the next check";
    // Opening the connection runs exactly one check at once instead of waiting for the scheduled
    // one.
    EXPECT_EQ(log.take(QStringLiteral("connection restore")).size(), 1);

    // Once signed in, the connection reopening after a drop checks nothing.
    connection->onConnectionOpened();
    settle();
    EXPECT_TRUE(log.take(QStringLiteral("connection restore")).isEmpty());
}

TEST_F(Lifecycle, AnAnswerAskingForAPauseIsWaitedOutWithinABound)
{
    struct Case {
        const char *what;
        int status;
        std::optional<QString> retryAfter;
        /// When the session is checked again: exactly then when the answer asked for a pause,
        /// else within the backoff's first wait.
        std::optional<Duration> asked;
    };
    using std::chrono::seconds;
    // Retry-After is read as seconds or as an HTTP date against the wall clock; for example
    // 00:01:30 at 00:00:00 gives 90 s. A day is cut to restoreRetryAfterMaximum. A date in the
    // past or text that is no wait falls back to the backoff, and so does a missing header.
    const Case cases[] = {
        { "408", 408, std::nullopt, std::nullopt },
        { "429", 429, std::nullopt, std::nullopt },
        { "429, 120 s", 429, QStringLiteral("120"), seconds(120) },
        // The wall clock is set to 2024-01-01 00:00:00 UTC below.
        { "503 until a date", 503, QStringLiteral("Mon, 01 Jan 2024 00:01:30 GMT"), seconds(90) },
        { "429, a day", 429, QStringLiteral("86400"), ShellPolicy::restoreRetryAfterMaximum },
        { "429, a date gone by", 429, QStringLiteral("Sun, 31 Dec 2023 23:00:00 GMT"),
            std::nullopt },
        { "429, not a wait", 429, QStringLiteral("soon"), std::nullopt },
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        // SetUp made a new time source, so the wall clock is set again for each case.
        time.setWallTime(utc(2024, 1, 1));
        prepareConnection = [&c](FakeConnection &conn) {
            conn.store.token = QStringLiteral("stored");
            AuthError error(c.status, std::nullopt, QStringLiteral("later"));
            error.retryAfter = c.retryAfter;
            conn.loginError = std::make_exception_ptr(error);
        };
        launch();
        log.take();
        if (c.asked) {
            // One millisecond before the asked pause ends, even a connection opening must not
            // bring the check forward.
            time.advance(*c.asked - std::chrono::milliseconds(1));
            // The connection opening is no reason to ask before the service said.
            connection->onConnectionOpened();
            settle();
            EXPECT_TRUE(log.take(QStringLiteral("connection restore")).isEmpty()) << c.what;
            // The last millisecond brings exactly one check, at the asked moment.
            time.advance(std::chrono::milliseconds(1));
            EXPECT_EQ(log.take(QStringLiteral("connection restore")).size(), 1) << c.what;
        } else {
            // Without an asked pause, the backoff's first wait brings at least one check.
            time.advance(ShellPolicy::restoreRetryInitial);
            EXPECT_GE(log.take(QStringLiteral("connection restore")).size(), 1) << c.what;
        }
        EXPECT_EQ(delegate->onboarding(), nullptr) << c.what;
        // Every case here is a pause, not a judgement, so the token stays and onboarding stays
        // closed.
        EXPECT_EQ(connection->store.token, QStringLiteral("stored")) << c.what;
    }
}

TEST_F(Lifecycle, FinishOnboardingWithoutAWindowStillShowsTheNotch)
{
    launchSignedIn();
    ASSERT_NE(delegate->notch(), nullptr);
    delegate->stopRunning();
    // Running restarts without a notch and with no onboarding window open; finishing onboarding
    // must still show the notch.
    delegate->startRunning(false);
    delegate->finishOnboarding();
    EXPECT_NE(delegate->notch(), nullptr);
}

TEST_F(Lifecycle, ClosingOnboardingBeforeSignInQuitsAtOnce)
{
    launch();
    auto *window = static_cast<FakeOnboarding *>(delegate->onboarding());
    ASSERT_NE(window, nullptr);
    // Before sign-in, closing onboarding quits at once, and with nobody signed in no
    // presence:leave is sent.
    window->userCloses();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(backend.mutations(QStringLiteral("presence:leave")).empty());
}

TEST_F(Lifecycle, ClosingOnboardingAfterSignInFinishesItAndShowsTheNotch)
{
    launch();
    auto *window = static_cast<FakeOnboarding *>(delegate->onboarding());
    auto signIn = delegate->onboardingSignIn(QStringLiteral("ann"), QStringLiteral("pw"));
    settle();
    ASSERT_TRUE(delegate->signedIn());
    EXPECT_EQ(delegate->notch(), nullptr) << "the notch waits for onboarding to finish";
    log.take();

    // After sign-in a close finishes onboarding instead of quitting. The window is ordered out,
    // the notch is made and started on the next turn, and only then is the window gone.
    window->userCloses();
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(delegate->onboarding(), nullptr);
    ASSERT_NE(delegate->notch(), nullptr);
    settle();
    EXPECT_EQ(log.take(),
        (QStringList { QStringLiteral("onboarding orderOut"), QStringLiteral("notch made"),
            QStringLiteral("notch friends "), QStringLiteral("notch start"),
            QStringLiteral("onboarding gone") }));
}

TEST_F(Lifecycle, FinishedOnboardingReportsNoLaterClose)
{
    launchSignedIn();
    delegate->stopRunning();
    // The window is opened while stopped and then finished by startRunning and finishOnboarding,
    // not closed by the user.
    delegate->showOnboarding();
    auto *window = static_cast<FakeOnboarding *>(delegate->onboarding());
    delegate->startRunning(false);
    delegate->finishOnboarding();
    // The window was ordered out, not closed: its close handler is gone.
    EXPECT_FALSE(window->onClose);
    settle();
    // With the close handler removed, the window going away later quits nothing.
    EXPECT_EQ(quits, 0);
}

TEST_F(Lifecycle, CompleteSignInSavesLogsInRunsWithoutNotchAndRegistersLoginItem)
{
    launch();
    log.take();
    // The token is saved before login, then presence starts and the login item is registered. The
    // notch stays off because onboarding has not finished.
    auto task = delegate->completeSignIn(QStringLiteral("fresh-token"));
    settle();
    EXPECT_EQ(connection->store.token, QStringLiteral("fresh-token"));
    EXPECT_TRUE(delegate->signedIn());
    EXPECT_EQ(delegate->notch(), nullptr);
    EXPECT_EQ(log.take(),
        (QStringList { QStringLiteral("connection login"), QStringLiteral("presence start"),
            QStringLiteral("loginItem register") }));
}

TEST_F(Lifecycle, CompleteSignInFailuresReachTheCallerAndEnterNothing)
{
    launch();
    // Set for the whole test, but it only matters in the last part, where login succeeds.
    loginItem.fail = true;

    // A failing save makes completeSignIn throw SessionStoreError before it tries to log in.
    connection->store.failSave = true;
    bool storeFailed = false;
    // The lambda captures nothing, so its coroutine keeps only its parameters: references to the
    // delegate and to a local bool, both alive until settle has run it.
    [](AppDelegate &d, bool &failed) -> QCoro::Task<> {
        try {
            co_await d.completeSignIn(QStringLiteral("t"));
        } catch (const SessionStoreError &) {
            failed = true;
        }
    }(*delegate, storeFailed);
    settle();
    EXPECT_TRUE(storeFailed);
    EXPECT_FALSE(log.contains(QStringLiteral("connection login")));

    connection->store.failSave = false;
    // Now the token saves but login fails with a network error, which reaches the caller as an
    // AuthError with the network code.
    connection->loginError = std::make_exception_ptr(AuthError::network());
    bool loginFailed = false;
    [](AppDelegate &d, bool &failed) -> QCoro::Task<> {
        try {
            co_await d.completeSignIn(QStringLiteral("t"));
        } catch (const AuthError &e) {
            failed = e.code == AuthError::network().code;
        }
    }(*delegate, loginFailed);
    settle();
    EXPECT_TRUE(loginFailed);
    EXPECT_FALSE(delegate->signedIn());
    EXPECT_EQ(delegate->presence(), nullptr);
    // The token saved before the failed login stays, so a later launch can still restore it.
    EXPECT_EQ(connection->store.token, QStringLiteral("t")) << "kept for the next launch";

    // A login item that cannot be registered does not undo the sign-in.
    connection->loginError = nullptr;
    // Login succeeds while the login item still fails to register, and the user stays signed in.
    auto ok = delegate->completeSignIn(QStringLiteral("t"));
    settle();
    EXPECT_TRUE(delegate->signedIn());
}

TEST_F(Lifecycle, SignOutLeavesStopsLogsOutResetsAndOpensOnboarding)
{
    launchSignedIn();
    pushFriends(Json::array({ friendJson("ann") }));
    // Friends are put in both the engine and the model, so the reset can be seen emptying the
    // model.
    delegate->model().setFriends({ friendOf("ann") });
    // A link made pending meanwhile is handed to the new onboarding window.
    log.take();

    auto task = delegate->signOut();
    settle();
    EXPECT_EQ(backend.mutations(QStringLiteral("presence:leave")).size(), 1u);
    EXPECT_FALSE(delegate->signedIn());
    EXPECT_EQ(delegate->notch(), nullptr);
    EXPECT_EQ(delegate->presence(), nullptr);
    EXPECT_TRUE(delegate->model().friends().empty());
    EXPECT_EQ(connection->store.token, std::nullopt);
    // Sign-out runs in order: presence stops, then the connection logs out, analytics is reset and
    // an onboarding window with no code is shown. Presence and notch are gone last.
    EXPECT_EQ(log.take(),
        (QStringList { QStringLiteral("presence stop"), QStringLiteral("connection logout"),
            QStringLiteral("analytics reset"), QStringLiteral("onboarding made code="),
            QStringLiteral("onboarding show"), QStringLiteral("presence gone"),
            QStringLiteral("notch gone") }));
    // The engine's subscriptions are closed.
    EXPECT_EQ(backend.live(QStringLiteral("friends:list")), nullptr);
}

TEST_F(Lifecycle, SignOutWaitsForTheLeaveAnswerAndShowsNothingMeanwhile)
{
    launchSignedIn();
    // An empty responder leaves presence:leave pending, so sign-out has to wait.
    backend.respond(QStringLiteral("presence:leave"), {});
    auto task = delegate->signOut();
    settle();
    EXPECT_TRUE(delegate->signedIn()) << "still waiting for presence:leave";
    // A second sign-out meanwhile does nothing.
    auto again = delegate->signOut();
    // Still signed in, so the link is redeemed at once, making two pending calls.
    delegate->openURLs({ QUrl(QStringLiteral("https://zelko.example/i/WXYZ-2345")) });
    ASSERT_EQ(backend.pending().size(), 2u) << "leave and the redemption of the link";

    // The first pending call is the leave. Its rejection still lets sign-out go on, and only one
    // onboarding window is made.
    backend.pending()[0]->promise.reject(ScriptedError());
    settle();
    EXPECT_FALSE(delegate->signedIn());
    EXPECT_NE(delegate->onboarding(), nullptr);
    EXPECT_EQ(backend.mutations(QStringLiteral("presence:leave")).size(), 1u);
    EXPECT_EQ(log.take(QStringLiteral("onboarding made")).size(), 1);
}

TEST_F(Lifecycle, SignOutWithoutAnAnswerGoesOnWhenTheBoundPasses)
{
    launchSignedIn();
    backend.respond(QStringLiteral("presence:leave"), {});
    auto task = delegate->signOut();
    // The leave answer is waited for up to a three-second bound. At 2.9 s nothing has changed, and
    // the last 0.1 s lets sign-out go on.
    time.advanceSeconds(2.9);
    settle();
    EXPECT_TRUE(delegate->signedIn()) << "still waiting for presence:leave";
    EXPECT_EQ(delegate->onboarding(), nullptr);
    time.advanceSeconds(0.1);
    settle();
    EXPECT_FALSE(delegate->signedIn());
    EXPECT_NE(delegate->onboarding(), nullptr);
    // The answer arriving late changes nothing more.
    backend.takePending()->promise.resolve(Json());
    settle();
    EXPECT_EQ(log.take(QStringLiteral("onboarding made")).size(), 1);
}

TEST_F(Lifecycle, QuitWhileSignedInWaitsForTheLeaveAnswer)
{
    launchSignedIn();
    backend.respond(QStringLiteral("presence:leave"), {});
    // Signed in, so quitting first sends presence:leave and waits for its answer.
    delegate->terminate();
    settle();
    EXPECT_EQ(quits, 0);
    ASSERT_EQ(backend.pending().size(), 1u);
    EXPECT_EQ(backend.pending()[0]->name, QStringLiteral("presence:leave"));
    time.advanceSeconds(1);
    EXPECT_EQ(quits, 0);
    // Resolving the leave quits at once, and the bound passing later does not quit a second time.
    backend.takePending()->promise.resolve(Json());
    EXPECT_EQ(quits, 1);
    // The bound passing later quits nothing twice.
    time.advanceSeconds(5);
    EXPECT_EQ(quits, 1);
}

TEST_F(Lifecycle, QuitWithoutAnAnswerEndsWhenTheBoundPasses)
{
    launchSignedIn();
    backend.respond(QStringLiteral("presence:leave"), {});
    delegate->terminate();
    // A second request while the first waits starts nothing more.
    delegate->terminate();
    // Without an answer the quit happens when the same three-second bound passes, and the second
    // terminate added no second leave.
    time.advanceSeconds(2.9);
    EXPECT_EQ(quits, 0);
    time.advanceSeconds(0.1);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(backend.mutations(QStringLiteral("presence:leave")).size(), 1u);
    time.advanceSeconds(5);
    EXPECT_EQ(quits, 1);
}

TEST_F(Lifecycle, QuitWithNobodySignedInIsImmediate)
{
    launch();
    // Nobody is signed in, so there is nothing to leave and the reply is to quit now.
    EXPECT_EQ(delegate->shouldTerminate(), AppDelegate::TerminateReply::now);
    delegate->terminate();
    EXPECT_EQ(quits, 1);
}

TEST_F(Lifecycle, LinksWhileSignedOutStayPendingAndFillTheOpenWindow)
{
    launch();
    auto *window = static_cast<FakeOnboarding *>(delegate->onboarding());
    // The first link is not an invite and is ignored. The first invite decides, its code raised to
    // ABCD-EFGH, and the second invite changes nothing.
    delegate->openURLs({ QUrl(QStringLiteral("https://elsewhere.example/page")),
        QUrl(QStringLiteral("zelko://invite/abcd-efgh")),
        QUrl(QStringLiteral("zelko://invite/WXYZ-2345")) });
    EXPECT_EQ(window->code(), QStringLiteral("ABCD-EFGH"));
    EXPECT_EQ(delegate->pendingCode(), QStringLiteral("ABCD-EFGH"));

    // The window's code field holds another code now: after onboarding's sign-in the running
    // state redeems the pending one (onboarding redeems its own).
    window->setCode(QStringLiteral("WXYZ-2345"));
    backend.respond(QStringLiteral("invites:redeem"), [](const BackendArgs &) {
        return Json { { "ok", false }, { "reason", "expired" } };
    });
    auto signIn = delegate->onboardingSignIn(QStringLiteral("ann"), QStringLiteral("pw"));
    settle();
    ASSERT_EQ(backend.mutations(QStringLiteral("invites:redeem")).size(), 1u);
    EXPECT_EQ(
        backend.mutations(QStringLiteral("invites:redeem"))[0].args.at(QStringLiteral("token")),
        BackendArg::string(QStringLiteral("ABCD-EFGH")));
    EXPECT_EQ(delegate->pendingCode(), std::nullopt);
}

TEST_F(Lifecycle, LinksWithoutACodeAreIgnored)
{
    launch();
    log.take();
    // None of these carries a code, the empty URL included, so nothing becomes pending, the
    // window's field stays empty and nothing is logged.
    delegate->openURLs({ QUrl(QStringLiteral("zelko://settings")),
        QUrl(QStringLiteral("file:///etc/passwd")), QUrl() });
    EXPECT_EQ(delegate->pendingCode(), std::nullopt);
    EXPECT_EQ(static_cast<FakeOnboarding *>(delegate->onboarding())->code(), QString());
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(Lifecycle, LinksGivenAsTextAreJudgedAsWritten)
{
    launch();
    // Upper-case scheme or host is not the application's own form; the web form's path is
    // still found, and the first link that carries a code decides.
    delegate->openLinks({ QStringLiteral("ZELKO://invite/ABCD-EFGH"),
        QStringLiteral("zelko://INVITE/ABCD-EFGH"), QStringLiteral("not a link"),
        QStringLiteral("zelko://Invite/i/WXYZ-2345"), QStringLiteral("zelko://invite/ABCD-EFGH") });
    EXPECT_EQ(delegate->pendingCode(), QStringLiteral("WXYZ-2345"));
    EXPECT_EQ(
        static_cast<FakeOnboarding *>(delegate->onboarding())->code(), QStringLiteral("WXYZ-2345"));
}

TEST_F(Lifecycle, LinkWhileSignedInIsRedeemedAtOnce)
{
    launchSignedIn();
    // Signed in, so the code is redeemed immediately and never kept pending.
    delegate->openURLs({ QUrl(QStringLiteral("zelko://invite/ABCD-EFGH")) });
    ASSERT_EQ(backend.mutations(QStringLiteral("invites:redeem")).size(), 1u);
    EXPECT_EQ(delegate->pendingCode(), std::nullopt);
}

} // namespace
} // namespace zelko::test
