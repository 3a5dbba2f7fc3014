// The real onboarding model and window behind the delegate: the pending code, links filling
// the code field, the services reaching the delegate, the gate, and closing the window.
#include "tests/shell/shellfixture.h"

#include "app/onboarding/onboardingmodel.h"
#include "app/onboarding/onboardingwindowcontroller.h"
#include "app/shell/onboardingadapter.h"

#include <QTest>

namespace zelko::test {
namespace {

class RealOnboarding : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        makeOnboarding = [this](AppDelegate &d, std::optional<QString> code) {
            OnboardingDesktop desk;
            desk.putOnClipboard = [this](const QString &text) { pasteboard.contents = text; };
            desk.chooseImageFile = [] { return std::optional<QString>(); };
            auto model = std::make_unique<OnboardingModel>(
                onboardingServices(d), std::move(code), time, std::move(desk));
            return std::unique_ptr<OnboardingPort>(std::make_unique<OnboardingAdapter>(
                std::make_unique<OnboardingWindowController>(std::move(model), time)));
        };
    }

    OnboardingModel &model()
    {
        return static_cast<OnboardingAdapter *>(delegate->onboarding())->controller().model();
    }
};

TEST_F(RealOnboarding, PendingCodeAndLinksFillTheCodeField)
{
    pasteboard.contents = QStringLiteral("abcd efgh");
    launch();
    ASSERT_NE(delegate->onboarding(), nullptr);
    EXPECT_EQ(model().code(), QStringLiteral("ABCD-EFGH"));
    delegate->openURLs({ QUrl(QStringLiteral("zelko://invite/WXYZ-2345")) });
    EXPECT_EQ(model().code(), QStringLiteral("WXYZ-2345"));
    EXPECT_EQ(delegate->pendingCode(), QStringLiteral("WXYZ-2345"));
}

TEST_F(RealOnboarding, ServicesReachTheDelegateAndTheGateLetsThrough)
{
    launch();
    const OnboardingServices &services = model().services();
    EXPECT_FALSE(services.hasFriends());

    auto signIn = services.signIn(QStringLiteral("ann"), QStringLiteral("pw"));
    settle();
    ASSERT_TRUE(delegate->signedIn());
    EXPECT_TRUE(log.contains(QStringLiteral("event signed_in")));

    model().setStep(OnboardingModel::Step::gate);
    pushFriends(Json::array({ friendJson("bob") }));
    EXPECT_EQ(delegate->onboarding(), nullptr);
    EXPECT_NE(delegate->notch(), nullptr);
    settle(); // the window and its model go on the next turn
    settle();
}

TEST_F(RealOnboarding, ClosingTheWindowBeforeSignInQuits)
{
    launch();
    static_cast<OnboardingAdapter *>(delegate->onboarding())->controller().close();
    EXPECT_EQ(quits, 1);
}

TEST_F(RealOnboarding, ClosingTheWindowAfterSignInShowsTheNotch)
{
    launch();
    auto signIn = model().services().signIn(QStringLiteral("ann"), QStringLiteral("pw"));
    settle();
    static_cast<OnboardingAdapter *>(delegate->onboarding())->controller().close();
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(delegate->onboarding(), nullptr);
    EXPECT_NE(delegate->notch(), nullptr);
    settle();
}

} // namespace
} // namespace zelko::test
