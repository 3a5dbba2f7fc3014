// What onboarding's services do: sign-up and sign-in into the running state, and the backend
// calls onboarding makes.
#include "tests/shell/shellfixture.h"

#include "BumpCore/autherror.h"
#include "app/connection/convexerror.h"
#include "tests/account/outcome.h"

namespace zelko::test {
namespace {

// Launches with no stored token, so onboarding is open, then drops the launch's log lines so each
// test sees only its own.
class Services : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        launch();
        log.take();
    }
};

TEST_F(Services, SignUpEntersTheRunningStateThenSendsItsEvent)
{
    // start wraps the task in an outcome whose done, error and value are read after settle().
    auto out = start(delegate->onboardingSignUp(QStringLiteral("a@b.c"), QStringLiteral("pw"),
        QStringLiteral("ann"), QStringLiteral("Ann")));
    settle();
    ASSERT_TRUE(out->done);
    EXPECT_FALSE(out->error);
    // The account records only the email and the username; the password and display name do not
    // appear in the call line.
    EXPECT_EQ(connection->account.calls, QStringList { QStringLiteral("signUp a@b.c ann") });
    EXPECT_EQ(connection->store.token, QStringLiteral("session-from-signup"));
    EXPECT_TRUE(delegate->signedIn());
    EXPECT_NE(delegate->onboarding(), nullptr) << "the window stays until onboarding finishes";
    // The event is sent last, after the connection login, presence start and login-item
    // registration that enter the running state.
    EXPECT_EQ(log.take(),
        (QStringList { QStringLiteral("connection login"), QStringLiteral("presence start"),
            QStringLiteral("loginItem register"), QStringLiteral("event account_created") }));
}

TEST_F(Services, SignInSendsSignedIn)
{
    auto out = start(delegate->onboardingSignIn(QStringLiteral("ann"), QStringLiteral("pw")));
    settle();
    EXPECT_TRUE(out->done && !out->error);
    EXPECT_TRUE(log.contains(QStringLiteral("event signed_in")));
}

TEST_F(Services, AccountFailuresReachOnboardingUnchangedAndSendNothing)
{
    // With this error set, both sign-up and sign-in fail. The status and code reach onboarding
    // unchanged, and nothing at all is logged.
    connection->account.error
        = AuthError(409, QStringLiteral("USERNAME_TAKEN"), QStringLiteral("taken"));
    auto up = start(delegate->onboardingSignUp(QStringLiteral("a@b.c"), QStringLiteral("pw"),
        QStringLiteral("ann"), QStringLiteral("Ann")));
    auto in = start(delegate->onboardingSignIn(QStringLiteral("ann"), QStringLiteral("pw")));
    settle();
    ASSERT_TRUE(up->done && in->done);
    EXPECT_EQ(up->errorAs<AuthError>()->status, 409);
    EXPECT_EQ(in->errorAs<AuthError>()->code, QStringLiteral("USERNAME_TAKEN"));
    EXPECT_FALSE(delegate->signedIn());
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(QLatin1Char('|')).toStdString();

    // The account exists but the log-in failed: the error reaches onboarding, no event.
    connection->account.error.reset();
    // The account call succeeds, but the connection's login throws a network error.
    connection->loginError = std::make_exception_ptr(AuthError::network());
    auto later = start(delegate->onboardingSignUp(QStringLiteral("a@b.c"), QStringLiteral("pw"),
        QStringLiteral("ann"), QStringLiteral("Ann")));
    settle();
    EXPECT_EQ(later->errorAs<AuthError>()->code, AuthError::network().code);
    EXPECT_FALSE(log.contains(QStringLiteral("event account_created")));
    // The token from sign-up is still stored, even though the login after it failed.
    EXPECT_EQ(connection->store.token, QStringLiteral("session-from-signup"));
}

TEST_F(Services, RequestFriendAnswers)
{
    struct Case {
        Json answer;
        std::optional<QString> result;
    };
    // Each case maps an answer to a result. With ok true the result is no reason, whatever other
    // keys come along. With ok false it is the reason, or "failed" when the reason is missing or
    // null.
    const Case cases[] = {
        { Json { { "ok", true } }, std::nullopt },
        { Json { { "ok", true }, { "reason", "ignored" }, { "extra", 1 } }, std::nullopt },
        { Json { { "ok", false }, { "reason", "not_found" } }, QStringLiteral("not_found") },
        { Json { { "ok", false } }, QStringLiteral("failed") },
        { Json { { "ok", false }, { "reason", nullptr } }, QStringLiteral("failed") },
    };
    for (const Case &c : cases) {
        // The lambda captures c by reference. That holds only because the mutation answers
        // synchronously: done is asserted with no settle().
        connection->onClientMutation = [&](const QString &, const Json &) { return c.answer; };
        auto out = start(delegate->onboardingRequestFriend(QStringLiteral("bob")));
        ASSERT_TRUE(out->done);
        ASSERT_FALSE(out->error) << c.answer.dump();
        EXPECT_EQ(*out->value, c.result) << c.answer.dump();
    }
    // Only the first client line is checked: the mutation name and its arguments as JSON.
    EXPECT_EQ(log.take(QStringLiteral("client")).first(),
        QStringLiteral("client friends:request {\"username\":\"bob\"}"));
}

TEST_F(Services, RequestFriendUndecodableOrFailedThrows)
{
    // Missing ok, ok not a bool, a numeric reason, an array and null all fail to decode.
    const Json undecodable[] = { Json { { "reason", "x" } }, Json { { "ok", "yes" } },
        Json { { "ok", false }, { "reason", 3 } }, Json::array(), Json() };
    for (const Json &answer : undecodable) {
        connection->onClientMutation = [&](const QString &, const Json &) { return answer; };
        auto out = start(delegate->onboardingRequestFriend(QStringLiteral("bob")));
        ASSERT_TRUE(out->done);
        EXPECT_TRUE(out->errorAs<DecodingError>()) << answer.dump();
    }
    // A server error thrown by the mutation reaches the caller as a ConvexError, not as a decoding
    // error.
    connection->onClientMutation = [](const QString &, const Json &) -> Json {
        throw ConvexError::server(QStringLiteral("down"));
    };
    auto out = start(delegate->onboardingRequestFriend(QStringLiteral("bob")));
    EXPECT_TRUE(out->errorAs<ConvexError>());
}

TEST_F(Services, InviteLinkRedeemAndHasFriends)
{
    backend.respond(QStringLiteral("invites:create"), [](const BackendArgs &) {
        return Json { { "token", "tok9" }, { "expiresAt", 1.0 } };
    });
    backend.respond(QStringLiteral("invites:redeem"), [](const BackendArgs &) {
        return Json { { "ok", false }, { "reason", "used" } };
    });
    pasteboard.contents = QStringLiteral("untouched");
    auto link = start(delegate->onboardingCreateInviteLink());
    ASSERT_TRUE(link->done && !link->error);
    // The link is the landing site plus "/i/" plus the token the backend returned. Creating it
    // does not touch the pasteboard.
    EXPECT_EQ(*link->value, QUrl(QStringLiteral("https://zelko.example/i/tok9")));
    EXPECT_EQ(pasteboard.contents, QStringLiteral("untouched"));

    auto redeem = start(delegate->onboardingRedeem(QStringLiteral("ABCD-EFGH")));
    ASSERT_TRUE(redeem->done && !redeem->error);
    // A refused redemption is a value with its reason, not an error.
    EXPECT_EQ(redeem->value->reason, QStringLiteral("used"));
    // Onboarding shows the outcome itself: no bubble, no event.
    EXPECT_TRUE(log.lines.isEmpty());

    // hasFriends stays false until signed in and a non-empty friends snapshot has arrived.
    EXPECT_FALSE(delegate->onboardingHasFriends());
    auto in = start(delegate->onboardingSignIn(QStringLiteral("ann"), QStringLiteral("pw")));
    settle();
    EXPECT_FALSE(delegate->onboardingHasFriends()) << "no snapshot yet";
    pushFriends(Json::array({ friendJson("ann") }));
    EXPECT_TRUE(delegate->onboardingHasFriends());
}

TEST_F(Services, UsernameAvailabilityAndPhoto)
{
    auto available = start(delegate->onboardingUsernameAvailable(QStringLiteral("ann")));
    // Availability is a live query: the test pushes its answer, and the outcome completes only
    // after that.
    ASSERT_NE(backend.live(QStringLiteral("users:isUsernameAvailable")), nullptr);
    backend.push(QStringLiteral("users:isUsernameAvailable"), Json { { "available", true } });
    settle();
    ASSERT_TRUE(available->done && !available->error);
    EXPECT_TRUE(available->value->available);

    // The upload-URL call throws, so the photo upload fails.
    backend.respond(QStringLiteral("users:photoUploadUrl"),
        [](const BackendArgs &) -> Json { throw ScriptedError(); });
    auto photo = start(delegate->onboardingUploadPhoto(QByteArray("jpeg")));
    settle();
    EXPECT_TRUE(photo->done);
    EXPECT_TRUE(photo->error) << "the profile service's failure reaches onboarding";
}

} // namespace
} // namespace zelko::test
