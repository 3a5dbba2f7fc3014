/*
 * Builds the account layer's error values and turns them into the short text onboarding shows.
 * `userCopy` looks up the error's code in a fixed table and falls back to the lower-cased message
 * when the code is absent or not listed. `what` keeps that text in a mutable member, so the
 * pointer it returns stays valid until the next call on the same error.
 */
#include "BumpCore/autherror.h"

#include "BumpCore/text.h"

#include <array>
#include <string_view>

namespace zelko {

namespace {

struct CopyRow {
    std::string_view code;
    std::string_view text; // UTF-8
};

// The service's codes the application words itself; every other code shows the message.
constexpr std::array kUserCopy{
    CopyRow{"USERNAME_IS_ALREADY_TAKEN_PLEASE_TRY_ANOTHER", "that @username is taken"},
    CopyRow{"USERNAME_IS_ALREADY_TAKEN", "that @username is taken"},
    CopyRow{"USER_ALREADY_EXISTS", "that email already has an account"},
    CopyRow{"USER_ALREADY_EXISTS_USE_ANOTHER_EMAIL", "that email already has an account"},
    CopyRow{"INVALID_USERNAME_OR_PASSWORD", "wrong @username or password"},
    CopyRow{"INVALID_EMAIL_OR_PASSWORD", "wrong @username or password"},
    CopyRow{"INVALID_PASSWORD", "wrong @username or password"},
    CopyRow{"INVALID_USERNAME", "usernames are 3\u201320 letters, numbers, _ or ."},
    CopyRow{"PASSWORD_TOO_SHORT", "password needs 8+ characters"},
    CopyRow{"INVALID_EMAIL", "that email doesn't look right"},
    CopyRow{"NETWORK", "no connection. try again?"},
    CopyRow{"NO_SESSION", "please sign in"},
};

} // namespace

AuthError::AuthError(int status_, std::optional<QString> code_, QString message_)
    : status(status_), code(std::move(code_)), message(std::move(message_))
{
}

AuthError AuthError::noSession()
{
    // Status 0 marks a failure that no answer of the service produced.
    return AuthError(0, QStringLiteral("NO_SESSION"), QStringLiteral("not signed in"));
}

AuthError AuthError::network()
{
    return AuthError(0, QStringLiteral("NETWORK"), QStringLiteral("no connection"));
}

QString AuthError::userCopy() const
{
    if (code) {
        const QByteArray utf8 = code->toUtf8();
        // The comparison is on UTF-8 bytes, so only an exact match counts: for example
        // "invalid_password" is not found and the message is shown instead.
        const std::string_view key(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        for (const CopyRow &row : kUserCopy) {
            if (row.code == key)
                return QString::fromUtf8(row.text.data(), static_cast<qsizetype>(row.text.size()));
        }
    }
    return text::lower(message);
}

const char *AuthError::what() const noexcept
{
    try {
        m_what = userCopy().toStdString();
    } catch (...) {
        // A throwing conversion or allocation gives this fixed text instead, so the noexcept
        // promise holds.
        return "account error";
    }
    return m_what.c_str();
}

} // namespace zelko
