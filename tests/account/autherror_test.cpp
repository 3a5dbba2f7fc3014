/*
 * Tests the user-facing text of `AuthError` and its equality. A table pairs each known server code
 * with the copy it must give; any unknown or absent code falls back to the message in lower case.
 * Each row also requires `errorDescription` and `what` to equal `userCopy`. The second test pins
 * the two ready-made errors and shows that status, code and message each take part in equality.
 */
#include "BumpCore/autherror.h"

#include <gtest/gtest.h>

using namespace zelko;

TEST(AuthError, UserCopyMatchesKnownCodesExactly)
{
    struct Row {
        std::optional<QString> code;
        QString message;
        QString expected;
    };
    const QString msg = QStringLiteral("Server Said NO");
    // Codes match exactly or not at all: lower case or a trailing space misses the table and falls
    // back to the message, and the accented row checks that lower-casing handles letters beyond
    // ASCII.
    const std::vector<Row> rows{
        {QStringLiteral("USERNAME_IS_ALREADY_TAKEN_PLEASE_TRY_ANOTHER"), msg, QStringLiteral("that @username is taken")},
        {QStringLiteral("USERNAME_IS_ALREADY_TAKEN"), msg, QStringLiteral("that @username is taken")},
        {QStringLiteral("USER_ALREADY_EXISTS"), msg, QStringLiteral("that email already has an account")},
        {QStringLiteral("USER_ALREADY_EXISTS_USE_ANOTHER_EMAIL"), msg, QStringLiteral("that email already has an account")},
        {QStringLiteral("INVALID_USERNAME_OR_PASSWORD"), msg, QStringLiteral("wrong @username or password")},
        {QStringLiteral("INVALID_EMAIL_OR_PASSWORD"), msg, QStringLiteral("wrong @username or password")},
        {QStringLiteral("INVALID_PASSWORD"), msg, QStringLiteral("wrong @username or password")},
        {QStringLiteral("INVALID_USERNAME"), msg, QString::fromUtf8("usernames are 3\u201320 letters, numbers, _ or .")},
        {QStringLiteral("PASSWORD_TOO_SHORT"), msg, QStringLiteral("password needs 8+ characters")},
        {QStringLiteral("INVALID_EMAIL"), msg, QStringLiteral("that email doesn't look right")},
        {QStringLiteral("NETWORK"), msg, QStringLiteral("no connection. try again?")},
        {QStringLiteral("NO_SESSION"), msg, QStringLiteral("please sign in")},
        // Not in the table: the message, lower-cased (full case mapping).
        {QStringLiteral("invalid_password"), msg, QStringLiteral("server said no")},
        {QStringLiteral("INVALID_PASSWORD "), msg, QStringLiteral("server said no")},
        {QStringLiteral("SOMETHING_ELSE"), QString::fromUtf8("ÉCHEC Total"), QString::fromUtf8("échec total")},
        {std::nullopt, QStringLiteral("Request Failed (500)"), QStringLiteral("request failed (500)")},
    };
    for (const Row &row : rows) {
        // The status is 401 in every row, so only code and message decide the copy.
        const AuthError error(401, row.code, row.message);
        EXPECT_EQ(error.userCopy(), row.expected) << row.code.value_or(QStringLiteral("<none>")).toStdString();
        EXPECT_EQ(error.errorDescription(), error.userCopy());
        // what() must carry the copy as UTF-8 bytes; the row with the en dash would not round-trip
        // under another encoding.
        EXPECT_EQ(QString::fromUtf8(error.what()), error.userCopy());
    }
}

TEST(AuthError, FixedValuesAndEquality)
{
    EXPECT_EQ(AuthError::noSession(), AuthError(0, QStringLiteral("NO_SESSION"), QStringLiteral("not signed in")));
    EXPECT_EQ(AuthError::network(), AuthError(0, QStringLiteral("NETWORK"), QStringLiteral("no connection")));
    EXPECT_EQ(AuthError::noSession().userCopy(), QStringLiteral("please sign in"));
    EXPECT_EQ(AuthError::network().errorDescription(), QStringLiteral("no connection. try again?"));

    const AuthError base(400, QStringLiteral("X"), QStringLiteral("m"));
    // Each line changes exactly one of status, code or message from base, so each of them must
    // take part in equality.
    EXPECT_NE(base, AuthError(401, QStringLiteral("X"), QStringLiteral("m")));
    EXPECT_NE(base, AuthError(400, std::nullopt, QStringLiteral("m")));
    EXPECT_NE(base, AuthError(400, QStringLiteral("X"), QStringLiteral("M")));
    // message is a writable field; restoring it makes the copy equal to base again.
    AuthError changed = base;
    changed.message = QStringLiteral("other");
    EXPECT_NE(changed, base);
    changed.message = QStringLiteral("m");
    EXPECT_EQ(changed, base);
}
