/*
 * Builds a complete backend for tests in a fresh temporary folder. The store, photo storage,
 * backend functions and identity tokens share one virtual clock and one policy. Helpers add users,
 * call functions as a user and count rows. Members are initialized in declaration order, so dir,
 * time and policy exist before the services that take them.
 */
#include "tests/devserver/fixture.h"

#include "devserver/secrets.h"

namespace zelko::test {

DevServerState::DevServerState()
    // A database another process holds fails a statement at once instead of after waiting.
    : store(dir.path(), Duration::zero())
    , photos(store, time)
    , functions(store, photos, time, policy)
    , tokens(store, time, policy.identityTokenLifetime)
{
    // A fixed public base gives every photo address the storage builds a predictable start.
    photos.setPublicBase(QUrl(QStringLiteral("http://127.0.0.1:9")));
}

QString DevServerState::addUser(const QString &username, const QString &displayName)
{
    QString id = devserver::Secrets::randomId();
    store.run(
        QStringLiteral(
            "INSERT INTO users (id, email, username, display_name, password_hash, created_at) "
            "VALUES (?, ?, ?, ?, 'x', 0)"),
        { id, username + QStringLiteral("@example.com"), username,
            displayName.isEmpty() ? username : displayName });
    return id;
}

Json DevServerState::call(const char *name, const Json &args, const std::optional<QString> &user)
{
    return functions.run(QString::fromLatin1(name), args, user);
}

QString DevServerState::failure(
    const char *name, const Json &args, const std::optional<QString> &user)
{
    // Only FunctionError is caught, so any other exception propagates. A call that returns
    // normally records a non-fatal failure and yields an empty string.
    try {
        call(name, args, user);
    } catch (const devserver::FunctionError &e) {
        return QString::fromStdString(e.what());
    }
    ADD_FAILURE() << name << " did not fail";
    return {};
}

void DevServerState::befriend(const QString &a, const QString &b)
{
    const Json invite = call("invites:create", Json::object(), a);
    const Json result = call("invites:redeem", { { "token", invite["token"] } }, b);
    // A fatal assertion here only leaves this helper; the calling test keeps running.
    ASSERT_EQ(result["ok"], true) << result.dump();
}

Json DevServerState::beat(const QString &user, const char *state, const char *device)
{
    return call("presence:heartbeat",
        { { "device", device }, { "state", state },
            { "lastInputAt", millisecondsSince1970(time.now()) } },
        user);
}

int DevServerState::rows(const char *table)
{
    return store.scalar(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table)).toInt();
}

} // namespace zelko::test
