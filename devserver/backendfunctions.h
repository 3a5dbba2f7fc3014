#pragma once

#include "BumpCore/json.h"
#include "devserver/policy.h"
#include "platform/clock.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace zelko::devserver {

class PhotoStorage;
class Store;

/// A function call that failed for a reason the caller should see (not signed in, a bad
/// argument, not a friend). Its message goes back to the client as written.
class FunctionError : public std::runtime_error {
public:
    explicit FunctionError(const QString &message) : std::runtime_error(message.toStdString()) { }
};

/// Every backend function of the system as plain code over the store: the four subscriptions of
/// the bump engine and the username check (queries), and the mutations. Time comes from the
/// injected clock, so holds, expiry and presence windows are tested in virtual time.
class BackendFunctions {
public:
    enum class Kind { query, mutation };

    BackendFunctions(Store &store, PhotoStorage &photos, const Clock &clock, Policy policy);

    /// Whether `name` is a query, a mutation, or unknown (none).
    static std::optional<Kind> kindOf(const QString &name);

    /// Runs `name` with the named arguments `args` (a JSON object of plain values) for `user`
    /// (none when the connection is not authenticated). Mutations run in one transaction.
    /// Throws FunctionError for anything the caller did wrong.
    Json run(const QString &name, const Json &args, const std::optional<QString> &user);

    /// Writes what time alone changes (held bumps past their hold expire). True when anything
    /// changed, so subscribers need fresh results.
    bool sweep();

    const Policy &policy() const { return m_policy; }

    struct Call;

private:
    Json friendsList(const Call &call);
    Json me(const Call &call);
    Json inbox(const Call &call);
    Json sent(const Call &call);
    Json usernameAvailable(const Call &call);
    Json sendBump(const Call &call);
    Json ackBump(const Call &call);
    Json createInvite(const Call &call);
    Json redeemInvite(const Call &call);
    Json removeFriend(const Call &call);
    Json requestFriend(const Call &call);
    Json heartbeat(const Call &call);
    Json leave(const Call &call);
    Json photoUploadUrl(const Call &call);
    Json updateProfile(const Call &call);

    QString effectiveState(const QString &userId, double now);
    bool areFriends(const QString &a, const QString &b);
    void befriend(const QString &a, const QString &b, double now);
    Json photoUrl(const QVariant &storageId) const;
    double nowMs() const;

    struct Definition;
    static const Definition *find(const QString &name);

    Store &m_store;
    PhotoStorage &m_photos;
    const Clock &m_clock;
    Policy m_policy;
};

} // namespace zelko::devserver
