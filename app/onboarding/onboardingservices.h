#pragma once

#include "BumpCore/records.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zelko {

/// Everything onboarding does beyond its own window goes through these nine callables, which
/// the application builds each time it opens onboarding. Each is set once and never replaced;
/// all are called on the main thread. The asynchronous ones may throw: an `AuthError` (shown
/// as its `userCopy()`) or any other error (shown as a generic text).
struct OnboardingServices {
    /// Creates the account (e-mail, password, username, display name) and leaves the user
    /// signed in when it returns.
    std::function<QCoro::Task<>(
        QString email, QString password, QString username, QString displayName)>
        signUp;
    /// Signs in (username, password) and leaves the user signed in when it returns.
    std::function<QCoro::Task<>(QString username, QString password)> signIn;
    /// Whether a username is free.
    std::function<QCoro::Task<UsernameAvailability>(QString username)> usernameAvailable;
    /// Redeems an invitation code.
    std::function<QCoro::Task<RedeemResult>(QString code)> redeem;
    /// Uploads the prepared photo (JPEG bytes) and records it on the account.
    std::function<QCoro::Task<>(QByteArray jpeg)> uploadPhoto;
    /// Creates a new invitation and gives its landing link.
    std::function<QCoro::Task<QUrl>()> createInviteLink;
    /// Sends a friend request to a username: none when it was sent, otherwise the reason
    /// ("not_found", "self", or any other text).
    std::function<QCoro::Task<std::optional<QString>>(QString username)> requestFriend;
    /// Whether the user already has at least one friend (the list as the engine holds it now).
    std::function<bool()> hasFriends;
    /// Ends onboarding. The application may release the onboarding window, and the model with
    /// it, before this returns.
    std::function<void()> done;
};

} // namespace zelko
