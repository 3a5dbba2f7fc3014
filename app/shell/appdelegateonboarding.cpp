// The application delegate's services for onboarding: sign-up, sign-in and the backend calls
// that onboarding makes before the notch is shown.
#include "app/shell/appdelegate.h"

#include "BumpCore/accountclient.h"
#include "BumpCore/bumpengine.h"
#include "BumpCore/invitecode.h"
#include "app/connection/convexbackend.h"
#include "app/shell/analyticsport.h"
#include "app/shell/connectionport.h"

namespace zelko {

QCoro::Task<> AppDelegate::onboardingSignUp(
    QString email, QString password, QString username, QString displayName)
{
    // Errors from sign-up are not caught; they reach onboarding, which made the call.
    const std::shared_ptr<bool> alive = m_alive;
    const QString token = co_await m_connection->accountClient().signUp(
        std::move(email), std::move(password), std::move(username), std::move(displayName));
    if (!*alive)
        co_return;
    // If `completeSignIn` throws, the event is not recorded and the error propagates.
    co_await completeSignIn(token);
    // The flag is checked again because `completeSignIn` suspends.
    if (*alive)
        capture(QStringLiteral("account_created"));
}

QCoro::Task<> AppDelegate::onboardingSignIn(QString username, QString password)
{
    const std::shared_ptr<bool> alive = m_alive;
    const QString token
        = co_await m_connection->accountClient().signIn(std::move(username), std::move(password));
    if (!*alive)
        co_return;
    co_await completeSignIn(token);
    if (*alive)
        capture(QStringLiteral("signed_in"));
}

QCoro::Task<UsernameAvailability> AppDelegate::onboardingUsernameAvailable(QString username)
{
    // Needs the profile service made by `launch()`; the task is handed straight to the caller.
    return m_profile->isUsernameAvailable(std::move(username));
}

QCoro::Task<RedeemResult> AppDelegate::onboardingRedeem(QString code)
{
    // Unlike `redeemInvite`, errors reach the caller and no analytics event is sent.
    return m_engine->redeem(code);
}

QCoro::Task<> AppDelegate::onboardingUploadPhoto(QByteArray jpeg)
{
    return m_profile->uploadPhoto(std::move(jpeg), QStringLiteral("image/jpeg"));
}

QCoro::Task<QUrl> AppDelegate::onboardingCreateInviteLink()
{
    // The site is copied before the await so that nothing of the delegate is read after the task
    // resumes.
    const QUrl site = m_env.config.landingSite;
    const InviteCreated invite = co_await m_engine->createInvite();
    co_return InviteCode::landingURL(invite.token, site);
}

QCoro::Task<std::optional<QString>> AppDelegate::onboardingRequestFriend(QString username)
{
    const BackendArgs args { { QStringLiteral("username"),
        BackendArg::string(std::move(username)) } };
    const QString name = QStringLiteral("friends:request");
    const Json result
        = co_await m_connection->clientMutation(name, ConvexBackend::encodeArgs(args));
    // Strict: `ok` must be a Boolean, `reason` absent, null or text; anything else throws.
    const FriendRequestResult answer = decodeJson<FriendRequestResult>(result);
    // An accepted request yields no reason; a refusal without a reason yields "failed".
    if (answer.ok)
        co_return std::nullopt;
    co_return answer.reason.value_or(QStringLiteral("failed"));
}

bool AppDelegate::onboardingHasFriends() const
{
    // Before launch, when there is no engine, this is false.
    return m_engine && !m_engine->friends().empty();
}

} // namespace zelko
