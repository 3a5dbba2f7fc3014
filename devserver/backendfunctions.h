#pragma once

#include "BumpCore/json.h"
#include "devserver/footprint.h"
#include "devserver/policy.h"
#include "platform/clock.h"

#include <QString>

#include <functional>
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
///
/// Queries only read: what time alone changes is read as of now (a hold past its end reads as
/// expired, a quiet device does not count) and written down by `step`. Every run reports its
/// footprint, so the real-time side re-runs only the subscriptions a write can change.
class BackendFunctions {
public:
    enum class Kind { query, mutation };

    BackendFunctions(Store &store, PhotoStorage &photos, const Clock &clock, Policy policy);

    /// Whether `name` is a query, a mutation, or unknown (none).
    static std::optional<Kind> kindOf(const QString &name);

    /// Runs `name` with the named arguments `args` (a JSON object of plain values) for `user`
    /// (none when the connection is not authenticated). Mutations run in one transaction.
    /// Adds to `footprint`, when given, what a query read or what a mutation wrote (only once
    /// it committed). Throws FunctionError for anything the caller did wrong.
    Json run(const QString &name, const Json &args, const std::optional<QString> &user,
        Footprint *footprint = nullptr);

    /// The server's periodic step: writes what time alone changed since the last step (held
    /// bumps past their hold expire) and returns the footprint of everything time changed
    /// since then, written or not (devices that went quiet, bumps leaving the sent window,
    /// and the usernames, which sign-ups change outside any mutation).
    Footprint step();

    /// Called with the function and the user of every run; for diagnostics and tests.
    using RunObserver = std::function<void(const QString &name, const std::optional<QString> &)>;
    void observeRuns(RunObserver observer) { m_observer = std::move(observer); }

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
    void befriend(const Call &call, const QString &other);
    /// Adds both sides of each bump (sender's outgoing, recipient's incoming) that `sql`
    /// selects as (from_id, to_id) to `footprint`.
    void touchBumps(Footprint &footprint, const QString &sql, const QVariantList &values);
    Json photoUrl(const QVariant &storageId) const;
    double nowMs() const;

    struct Definition;
    static const Definition *find(const QString &name);

    Store &m_store;
    PhotoStorage &m_photos;
    const Clock &m_clock;
    Policy m_policy;
    RunObserver m_observer;
    /// The presence and sent-window edges of the last step: what crossed them since changed.
    double m_quietBefore;
    double m_sentSince;
};

} // namespace zelko::devserver
