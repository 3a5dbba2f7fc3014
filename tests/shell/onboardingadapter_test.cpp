// The real onboarding model and window behind the delegate: the pending code, links filling
// the code field, the services reaching the delegate, the gate, and closing the window.
#include "tests/shell/shellfixture.h"

#include "app/onboarding/onboardingmodel.h"
#include "app/onboarding/onboardingwindowcontroller.h"
#include "app/shell/onboardingadapter.h"
#include "support/logcapture.h"

#include <QTest>

namespace zelko::test {
namespace {

// Swaps the fixture's onboarding window for the real adapter, window controller and model, so
// these tests drive the real model while the connection, backend and clock stay the fixture's.
class RealOnboarding : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // The fixture's onboarding factory calls this each time the delegate opens onboarding. It
        // is set after the base SetUp but before any launch(), so the first window built is
        // already the real one. The code is the delegate's pending code.
        makeOnboarding = [this](AppDelegate &d, std::optional<QString> code) {
            OnboardingDesktop desk;
            // Copies land in the fixture's pasteboard, where tests can read them. The image
            // chooser returns no file, so no photo is ever picked.
            desk.putOnClipboard = [this](const QString &text) { pasteboard.contents = text; };
            desk.chooseImageFile = [] { return std::optional<QString>(); };
            // The model gets the services the delegate hands out and the same clock the fixture
            // advances.
            auto model = std::make_unique<OnboardingModel>(
                onboardingServices(d), std::move(code), time, std::move(desk));
            return std::unique_ptr<OnboardingPort>(std::make_unique<OnboardingAdapter>(
                std::make_unique<OnboardingWindowController>(std::move(model), time)));
        };
    }

    OnboardingModel &model()
    {
        // The cast holds only because makeOnboarding above always builds an OnboardingAdapter. It
        // needs the window to be open: once onboarding closes, onboarding() is null.
        return static_cast<OnboardingAdapter *>(delegate->onboarding())->controller().model();
    }
};

TEST_F(RealOnboarding, PendingCodeAndLinksFillTheCodeField)
{
    // The pasteboard holds "abcd efgh" before launch, and the field comes up as "ABCD-EFGH": upper
    // case, with the space turned into a dash.
    pasteboard.contents = QStringLiteral("abcd efgh");
    launch();
    ASSERT_NE(delegate->onboarding(), nullptr);
    EXPECT_EQ(model().code(), QStringLiteral("ABCD-EFGH"));
    // A link opened while the window is up replaces the field and also becomes the delegate's
    // pending code.
    delegate->openURLs({ QUrl(QStringLiteral("zelko://invite/WXYZ-2345")) });
    EXPECT_EQ(model().code(), QStringLiteral("WXYZ-2345"));
    EXPECT_EQ(delegate->pendingCode(), QStringLiteral("WXYZ-2345"));
}

TEST_F(RealOnboarding, ServicesReachTheDelegateAndTheGateLetsThrough)
{
    launch();
    // These are the services the delegate gave the model through onboardingServices, so calling
    // them directly checks that they reach the delegate.
    const OnboardingServices &services = model().services();
    EXPECT_FALSE(services.hasFriends());

    // The returned task is kept in a variable so the sign-in can finish during settle().
    auto signIn = services.signIn(QStringLiteral("ann"), QStringLiteral("pw"));
    settle();
    ASSERT_TRUE(delegate->signedIn());
    EXPECT_TRUE(log.contains(QStringLiteral("event signed_in")));

    // Forcing the gate step means the first non-empty friends list closes onboarding and brings up
    // the notch at once.
    model().setStep(OnboardingModel::Step::gate);
    pushFriends(Json::array({ friendJson("bob") }));
    EXPECT_EQ(delegate->onboarding(), nullptr);
    EXPECT_NE(delegate->notch(), nullptr);
    settle(); // the window and its model go on the next turn
    settle();
}

/// Redeems each code once, as the backend does: a second redemption is refused as used.
void redeemOnce(ScriptedBackend &backend)
{
    // The used list is shared with the handler, so it outlives this function. Codes compare
    // exactly, so "ABCD-EFGH" and "abcd-efgh" would count as two codes.
    auto used = std::make_shared<QStringList>();
    backend.respond(QStringLiteral("invites:redeem"), [used](const BackendArgs &args) {
        // The handler reads the "token" argument as a string; std::get throws if it holds another
        // type.
        const QString code = std::get<QString>(args.at(QStringLiteral("token")).value());
        if (used->contains(code))
            return Json { { "ok", false }, { "reason", "used" } };
        used->append(code);
        return Json { { "ok", true } };
    });
}

// Here the pending code and the field hold the same code. A second redemption would come back
// "used" and could surface as an error, so the test expects exactly one redemption and no error.
TEST_F(RealOnboarding, LinkOpenedDuringOnboardingIsRedeemedOnceWithoutAnError)
{
    redeemOnce(backend);
    launch();
    delegate->openURLs({ QUrl(QStringLiteral("zelko://invite/ABCD-EFGH")) });
    ASSERT_EQ(model().code(), QStringLiteral("ABCD-EFGH"));
    ASSERT_EQ(delegate->pendingCode(), QStringLiteral("ABCD-EFGH"));

    model().setUsername(QStringLiteral("ann"));
    model().setPassword(QStringLiteral("correct horse"));
    model().setEmail(QStringLiteral("ann@example.com"));
    // Jumping to the email step and submitting signs the user in with the username, password and
    // email set above.
    model().setStep(OnboardingModel::Step::email);
    model().submitEmail();
    settle();

    ASSERT_TRUE(delegate->signedIn());
    EXPECT_EQ(model().step(), OnboardingModel::Step::photo);
    EXPECT_EQ(model().error(), std::nullopt);
    EXPECT_EQ(backend.mutations(QStringLiteral("invites:redeem")).size(), 1u);
    // A redeemed pending code is cleared from the delegate.
    EXPECT_EQ(delegate->pendingCode(), std::nullopt);
}

// The link's code stays pending while the field holds another one, so both are redeemed. The typed
// "wxyz-2345" reaches the backend as "WXYZ-2345".
TEST_F(RealOnboarding, PendingCodeOtherThanTheFieldsIsStillRedeemed)
{
    redeemOnce(backend);
    launch();
    delegate->openURLs({ QUrl(QStringLiteral("zelko://invite/ABCD-EFGH")) });
    // The user typed another code over the one the link put in the field.
    model().typeCode(QStringLiteral("wxyz-2345"));

    model().setUsername(QStringLiteral("ann"));
    model().setPassword(QStringLiteral("correct horse"));
    model().setStep(OnboardingModel::Step::signIn);
    model().submitSignIn();
    settle();

    ASSERT_TRUE(delegate->signedIn());
    QStringList redeemed;
    for (const auto &call : backend.mutations(QStringLiteral("invites:redeem")))
        redeemed.append(std::get<QString>(call.args.at(QStringLiteral("token")).value()));
    // Sorted so the check does not depend on the order of the two redemptions.
    redeemed.sort();
    EXPECT_EQ(redeemed, (QStringList { QStringLiteral("ABCD-EFGH"), QStringLiteral("WXYZ-2345") }));
    EXPECT_EQ(model().error(), std::nullopt);
}

TEST_F(RealOnboarding, SessionTheKeyringCannotKeepIsEndedAndTheFailureShown)
{
    struct Case {
        const char *what;
        bool noKeychain;
        QString shown;
        QString logged; // the cause, in the log line
    };
    const Case cases[] = {
        { "the store fails", false, OnboardingModel::genericFailureText,
            QStringLiteral("disk full") },
        // Trying again would never help: the user is told what to install.
        { "no keychain at all", true,
            QStringLiteral("zelko needs a keyring to keep you signed in. "
                           "install gnome-keyring (or any secret service)"),
            QStringLiteral("no keyring (no Secret Service answers on the session bus or can be "
                           "started there)") },
    };
    for (const Case &c : cases) {
        // Each case rebuilds the delegate, the connection and the real onboarding factory, so
        // nothing carries over from the previous case.
        TearDown();
        SetUp();
        launch();
        // The store is made to fail only after launch, so launch itself is unaffected and only the
        // save after sign-in fails.
        connection->store.failSave = true;
        connection->store.noKeychain = c.noKeychain;
        // Captures the log lines read below for this case only.
        const LogCapture logged;
        model().setUsername(QStringLiteral("ann"));
        model().setPassword(QStringLiteral("correct horse"));
        model().setStep(OnboardingModel::Step::signIn);
        model().submitSignIn();
        settle();

        // The account first sees the sign-in, then a sign-out of the session token it returned.
        EXPECT_EQ(connection->account.calls,
            (QStringList {
                QStringLiteral("signIn ann"), QStringLiteral("signOut session-from-signin") }))
            << c.what << ": the session just opened is ended";
        EXPECT_FALSE(delegate->signedIn()) << c.what;
        EXPECT_FALSE(log.contains(QStringLiteral("connection login"))) << c.what;
        EXPECT_EQ(model().step(), OnboardingModel::Step::signIn) << c.what;
        EXPECT_EQ(model().error(), c.shown) << c.what;
        EXPECT_FALSE(model().busy()) << c.what;

        const QString all = LogCapture::lines().join(QLatin1Char('\n'));
        EXPECT_TRUE(all.contains(QStringLiteral("could not save the session"))) << all.toStdString();
        EXPECT_TRUE(all.contains(c.logged)) << all.toStdString();
        // The session token itself never appears in the log.
        EXPECT_FALSE(all.contains(QStringLiteral("session-from-signin"))) << all.toStdString();
    }
}

TEST_F(RealOnboarding, ClosingTheWindowBeforeSignInQuits)
{
    launch();
    // The window closes before any sign-in, and the fixture's quit callback runs exactly once.
    static_cast<OnboardingAdapter *>(delegate->onboarding())->controller().close();
    EXPECT_EQ(quits, 1);
}

TEST_F(RealOnboarding, ClosingTheWindowAfterSignInShowsTheNotch)
{
    launch();
    // Once signed in, closing the window leaves the app running, drops the onboarding port and
    // shows the notch.
    auto signIn = model().services().signIn(QStringLiteral("ann"), QStringLiteral("pw"));
    settle();
    static_cast<OnboardingAdapter *>(delegate->onboarding())->controller().close();
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(delegate->onboarding(), nullptr);
    EXPECT_NE(delegate->notch(), nullptr);
    // Lets the deferred teardown of the window run within the test.
    settle();
}

} // namespace
} // namespace zelko::test
