#pragma once

#include "devserver/backendfunctions.h"
#include "devserver/identitytokens.h"
#include "devserver/photostorage.h"
#include "devserver/store.h"
#include "tests/support/virtualtime.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelko::test {

/// The backend's state and functions over a temporary data folder, in virtual time.
class DevServerState : public ::testing::Test {
protected:
    DevServerState();

    /// Adds a user directly to the store; returns the id.
    QString addUser(const QString &username, const QString &displayName = {});
    /// Runs a function as `user` (none: not signed in).
    Json call(const char *name, const Json &args = Json::object(),
        const std::optional<QString> &user = std::nullopt);
    /// The FunctionError text of a call that must fail.
    QString failure(const char *name, const Json &args, const std::optional<QString> &user);
    /// Makes `a` and `b` friends through an invitation.
    void befriend(const QString &a, const QString &b);
    /// A presence heartbeat of one device.
    Json beat(const QString &user, const char *state, const char *device = "laptop");
    /// Number of rows in `table` (a fixed name from the test, never input).
    int rows(const char *table);

    QTemporaryDir dir;
    VirtualTime time;
    devserver::Policy policy;
    devserver::Store store;
    devserver::PhotoStorage photos;
    devserver::BackendFunctions functions;
    devserver::IdentityTokens tokens;
};

} // namespace zelko::test
