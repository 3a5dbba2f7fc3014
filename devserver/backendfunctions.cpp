/*
 * Runs named backend calls by looking each up in a static table that gives its kind, up to three
 * allowed arguments with their types, and a member handler. `run` checks the arguments against
 * that row, then calls the handler with a Call that carries the arguments, the optional user, one
 * clock reading and a footprint collector. Queries run outside any transaction and report what
 * they read even when they throw. Mutations run inside one Store transaction and report what they
 * touched only after it commits. `step` does the time-driven work: it expires held bumps and
 * reports what crossed the presence and sent window edges, which it keeps in two fields between
 * calls.
 */
#include "devserver/backendfunctions.h"

#include "BumpCore/invitecode.h"
#include "devserver/accountservice.h"
#include "devserver/logging.h"
#include "devserver/photostorage.h"
#include "devserver/secrets.h"
#include "devserver/store.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cmath>

namespace zelko::devserver {

namespace {

// Chooses the check in `run`: a string argument must be a JSON string, and a number argument must
// be a finite JSON number.
enum class ArgType { string, number };

// One allowed argument of a function. A null key marks an unused slot of the three-slot array, and
// `run` skips such slots both when matching keys and when checking required ones.
struct Parameter {
    const char *key = nullptr;
    ArgType type = ArgType::string;
    // A missing required argument makes `run` throw. An optional one may be absent;
    // `updateProfile` marks both of its arguments optional and then demands exactly one itself.
    bool required = true;
};

const QString notSignedIn = QStringLiteral("not signed in");

QString argError(const QString &detail)
{
    return QStringLiteral("ArgumentValidationError: ") + detail;
}

// Handlers call this only on arguments whose string type `run` has already checked.
QString qs(const Json &value)
{
    return toQString(value.get<Json::string_t>());
}

/// A number argument that must be a whole number within [low, high].
int wholeNumber(const Json &args, const char *key, int low, int high)
{
    // Whole numbers pass even when the JSON holds them as fractions. For tier with range [1, 3]:
    // 2.0 passes, 2.5 fails because it differs from its floor, and 4 fails the upper bound. NaN
    // and infinities fail first, so `int(value)` only converts an in-range whole value.
    const double value = args.at(key).get<double>();
    if (!std::isfinite(value) || value != std::floor(value) || value < low || value > high)
        throw FunctionError(argError(QStringLiteral("`%1` must be a whole number from %2 to %3")
                                         .arg(QLatin1String(key))
                                         .arg(low)
                                         .arg(high)));
    return int(value);
}

// These are the four states `heartbeat` accepts; with no device in the window, `effectiveState`
// reports "away".
bool isPresenceState(const QString &state)
{
    return state == QLatin1String("online") || state == QLatin1String("focus")
        || state == QLatin1String("call") || state == QLatin1String("away");
}

QString newInviteCode()
{
    // Each character is one of 32, an index from `bounded(32)`, so 0 to 31, and carries 5 bits.
    // Eight characters give the 40 bits `createInvite` counts on, laid out as four, a dash, then
    // four.
    const QStringView alphabet(InviteCode::alphabet, 32);
    QString code;
    for (int i = 0; i < 8; ++i) {
        if (i == 4)
            code += QLatin1Char('-');
        code += alphabet[int(QRandomGenerator::system()->bounded(32))];
    }
    return code;
}

} // namespace

// Per-run context that `run` builds on the stack. `args` refers to the caller's JSON, so a Call
// must not outlive the run.
struct BackendFunctions::Call {
    const Json &args;
    // Empty when the connection is not authenticated; `userId()` turns that into a "not signed in"
    // error.
    std::optional<QString> user;
    // One clock reading in milliseconds since 1970, taken once per run so every step of a handler
    // sees the same time.
    double now;
    /// What the run reads (a query) or writes (a mutation).
    Footprint *touched;

    /// The signed-in user; throws "not signed in" without one.
    const QString &userId() const
    {
        if (!user)
            throw FunctionError(notSignedIn);
        return *user;
    }
    // Used only for keys that are required or whose presence the handler checked first.
    QString string(const char *key) const { return qs(args.at(key)); }
    void touch(Footprint::Part part, const QString &userId) const { touched->add(part, userId); }
};

// One row of the dispatch table: the public name, whether it is a query or a mutation, its
// parameters and its handler.
struct BackendFunctions::Definition {
    const char *name;
    Kind kind;
    std::array<Parameter, 3> args;
    // Member-function pointer, invoked as `this->*handler` in `run`.
    Json (BackendFunctions::*handler)(const Call &);
};

const BackendFunctions::Definition *BackendFunctions::find(const QString &name)
{
    using K = Kind;
    using T = ArgType;
    // Built once on first use. Lookup is a linear scan by name, so the first matching row wins;
    // the names here are all distinct.
    static const Definition table[] = {
        { "friends:list", K::query, {}, &BackendFunctions::friendsList },
        { "auth:me", K::query, {}, &BackendFunctions::me },
        { "bumps:inbox", K::query, {}, &BackendFunctions::inbox },
        { "bumps:sent", K::query, {}, &BackendFunctions::sent },
        { "users:isUsernameAvailable", K::query, { { { "username" } } },
            &BackendFunctions::usernameAvailable },
        { "bumps:send", K::mutation,
            { { { "to" }, { "tier", T::number }, { "localHour", T::number } } },
            &BackendFunctions::sendBump },
        { "bumps:ack", K::mutation, { { { "id" } } }, &BackendFunctions::ackBump },
        { "invites:create", K::mutation, {}, &BackendFunctions::createInvite },
        { "invites:redeem", K::mutation, { { { "token" } } }, &BackendFunctions::redeemInvite },
        { "friends:remove", K::mutation, { { { "userId" } } }, &BackendFunctions::removeFriend },
        { "friends:request", K::mutation, { { { "username" } } },
            &BackendFunctions::requestFriend },
        { "presence:heartbeat", K::mutation,
            { { { "device" }, { "state" }, { "lastInputAt", T::number } } },
            &BackendFunctions::heartbeat },
        { "presence:leave", K::mutation, { { { "device" } } }, &BackendFunctions::leave },
        { "users:photoUploadUrl", K::mutation, {}, &BackendFunctions::photoUploadUrl },
        { "users:updateProfile", K::mutation,
            { { { "photoStorageId", T::string, false }, { "displayName", T::string, false } } },
            &BackendFunctions::updateProfile },
    };
    for (const Definition &definition : table) {
        if (name == QLatin1String(definition.name))
            return &definition;
    }
    return nullptr;
}

// Both window edges start at their current positions. This makes the first `step` report only what
// crossed them after construction. It relies on `m_clock` and `m_policy` being declared, and so
// initialized, before these two fields.
BackendFunctions::BackendFunctions(
    Store &store, PhotoStorage &photos, const Clock &clock, Policy policy)
    : m_store(store)
    , m_photos(photos)
    , m_clock(clock)
    , m_policy(policy)
    , m_quietBefore(nowMs() - toSeconds(policy.presenceWindow) * 1000.0)
    , m_sentSince(nowMs() - toSeconds(policy.sentWindow) * 1000.0)
{
}

// Returns nullopt for a name the table lacks, which lets callers tell unknown functions apart
// without running them.
std::optional<BackendFunctions::Kind> BackendFunctions::kindOf(const QString &name)
{
    const Definition *definition = find(name);
    return definition ? std::optional(definition->kind) : std::nullopt;
}

double BackendFunctions::nowMs() const
{
    return millisecondsSince1970(m_clock.now());
}

// Validation goes in this order: the name, an object as arguments, each given key declared and of
// the right type, then each required key present. A handler only runs once all of these pass.
Json BackendFunctions::run(
    const QString &name, const Json &args, const std::optional<QString> &user, Footprint *footprint)
{
    const Definition *definition = find(name);
    if (!definition)
        throw FunctionError(QStringLiteral("Could not find public function for '%1'").arg(name));
    if (!args.is_object())
        throw FunctionError(argError(QStringLiteral("the arguments must be an object")));
    // For example, `bumps:ack` with {"id":"x","extra":1} fails with "unexpected argument `extra`"
    // before any handler runs.
    for (auto item = args.begin(); item != args.end(); ++item) {
        const std::string &key = item.key();
        const Json &value = item.value();
        const auto known = std::find_if(definition->args.begin(), definition->args.end(),
            [&](const Parameter &a) { return a.key && key == a.key; });
        if (known == definition->args.end())
            throw FunctionError(
                argError(QStringLiteral("unexpected argument `%1`").arg(toQString(key))));
        // `is_number` accepts both integers and fractions; whether a number must be whole is left
        // to handlers such as `wholeNumber`.
        const bool typeOk = known->type == ArgType::string
            ? value.is_string()
            : value.is_number() && std::isfinite(value.get<double>());
        if (!typeOk)
            throw FunctionError(
                argError(QStringLiteral("`%1` must be a %2")
                             .arg(toQString(key),
                                 known->type == ArgType::string ? QStringLiteral("string")
                                                                : QStringLiteral("number"))));
    }
    // Because type errors are thrown in the loop above, a call with both a mistyped and a missing
    // argument reports the mistyped one.
    for (const Parameter &a : definition->args) {
        if (a.key && a.required && !args.contains(a.key))
            throw FunctionError(argError(
                QStringLiteral("missing required argument `%1`").arg(QLatin1String(a.key))));
    }

    // Only calls that passed validation are observed, and this happens before the handler, so
    // failing handlers are observed too.
    if (m_observer)
        m_observer(name, user);
    Footprint touched;
    const Call call { args, user, nowMs(), &touched };
    if (definition->kind == Kind::query) {
        // What a failing query read still decides when it can answer differently.
        struct Report {
            Footprint *to;
            const Footprint &from;
            ~Report()
            {
                if (to)
                    to->merge(from);
            }
        } report { footprint, touched };
        return (this->*definition->handler)(call);
    }
    // `commit` is reached only if the handler returns. The footprint is merged only after that, so
    // a mutation that throws reports nothing.
    Store::Transaction transaction(m_store);
    Json result = (this->*definition->handler)(call);
    transaction.commit();
    if (footprint)
        footprint->merge(touched);
    return result;
}

// Each selected row adds its sender to bumpsOut and its recipient to bumpsIn, matching what `sent`
// and `inbox` record as read.
void BackendFunctions::touchBumps(
    Footprint &footprint, const QString &sql, const QVariantList &values)
{
    QSqlQuery rows = m_store.run(sql, values);
    while (rows.next()) {
        footprint.add(Footprint::Part::bumpsOut, rows.value(0).toString());
        footprint.add(Footprint::Part::bumpsIn, rows.value(1).toString());
    }
}

// Adds the usernames part on every step, since sign-ups happen outside this class.
Footprint BackendFunctions::step()
{
    const double now = nowMs();
    Footprint changed;
    // Sign-ups change which usernames are free without a mutation.
    changed.addUsernames();

    // For example, with a 60 s hold and now at 1,000,000 ms the cutoff is 940,000. Bumps held
    // since then or earlier expire.
    const double holdCutoff = now - toSeconds(m_policy.holdDuration) * 1000.0;
    Store::Transaction transaction(m_store);
    // Selecting before the update, inside the same transaction, reports exactly the rows about to
    // change. After the update none would still read as held.
    touchBumps(changed,
        QStringLiteral(
            "SELECT from_id, to_id FROM bumps WHERE status = 'held' AND created_at <= ?"),
        { holdCutoff });
    m_store.run(
        QStringLiteral(
            "UPDATE bumps SET status = 'expired' WHERE status = 'held' AND created_at <= ?"),
        { holdCutoff });
    transaction.commit();

    // Devices heard from just before the presence window's edge moved past them no longer
    // count; bumps whose time stamp the sent window's edge passed leave the sent lists. (Both
    // ways, should the clock be set back.)
    const double quietBefore = now - toSeconds(m_policy.presenceWindow) * 1000.0;
    // The range spans the old and new edges. With old 100,000 and new 130,000, devices heard in
    // (100,000, 130,000] have just left the window. If the clock went back, min/max still give a
    // valid range, and those devices are reported as returning.
    QSqlQuery quiet = m_store.run(
        QStringLiteral("SELECT DISTINCT user_id FROM devices WHERE heard_at > ? AND heard_at <= ?"),
        { std::min(m_quietBefore, quietBefore), std::max(m_quietBefore, quietBefore) });
    while (quiet.next())
        changed.add(Footprint::Part::presence, quiet.value(0).toString());
    // The next step measures from this edge, so each crossing is reported once.
    m_quietBefore = quietBefore;

    const double sentSince = now - toSeconds(m_policy.sentWindow) * 1000.0;
    // This uses the same crossing range on created_at with no status filter, because the sent list
    // shows every status.
    touchBumps(changed,
        QStringLiteral("SELECT from_id, to_id FROM bumps WHERE created_at > ? AND created_at <= ?"),
        { std::min(m_sentSince, sentSince), std::max(m_sentSince, sentSince) });
    m_sentSince = sentSince;
    return changed;
}

// Among the user's devices heard within the window, the one with the latest input decides, with
// ties going to the latest heard. For example, a phone in focus with input at 50 loses to a laptop
// online with input at 80, so the result is "online".
QString BackendFunctions::effectiveState(const QString &userId, double now)
{
    const double since = now - toSeconds(m_policy.presenceWindow) * 1000.0;
    const QVariant state = m_store.scalar(
        QStringLiteral("SELECT state FROM devices WHERE user_id = ? AND heard_at > ? "
                       "ORDER BY last_input_at DESC, heard_at DESC LIMIT 1"),
        { userId, since });
    return state.isValid() ? state.toString() : QStringLiteral("away");
}

// Checks one direction only. `befriend` writes both rows and `removeFriend` deletes both, which
// keeps the pair symmetric.
bool BackendFunctions::areFriends(const QString &a, const QString &b)
{
    return m_store
        .scalar(QStringLiteral("SELECT 1 FROM friendships WHERE user_id = ? AND friend_id = ?"),
            { a, b })
        .isValid();
}

// INSERT OR IGNORE makes befriending an existing pair a no-op. Pending requests in both directions
// are then removed, since they are settled.
void BackendFunctions::befriend(const Call &call, const QString &other)
{
    const QString &a = call.userId();
    const QString &b = other;
    const double now = call.now;
    call.touch(Footprint::Part::friends, a);
    call.touch(Footprint::Part::friends, b);
    const QString sql = QStringLiteral(
        "INSERT OR IGNORE INTO friendships (user_id, friend_id, created_at) VALUES (?, ?, ?)");
    m_store.run(sql, { a, b, now });
    m_store.run(sql, { b, a, now });
    m_store.run(QStringLiteral("DELETE FROM friend_requests WHERE (from_id = ? AND to_id = ?) OR "
                               "(from_id = ? AND to_id = ?)"),
        { a, b, b, a });
}

// A null or empty storage id yields JSON null, and callers then leave the photoUrl field out.
Json BackendFunctions::photoUrl(const QVariant &storageId) const
{
    if (storageId.isNull() || storageId.toString().isEmpty())
        return nullptr;
    return toJsonString(m_photos.downloadUrl(storageId.toString()));
}

// Lists friends in the order they were added, then by username. hasUnackedBump is true when the
// friend sent the caller a delivered bump the caller has not acknowledged.
Json BackendFunctions::friendsList(const Call &call)
{
    const QString &me = call.userId();
    QSqlQuery rows = m_store.run(
        QStringLiteral(
            "SELECT u.id, u.username, u.display_name, u.photo_storage_id, "
            "EXISTS (SELECT 1 FROM bumps b WHERE b.from_id = u.id AND b.to_id = f.user_id "
            "        AND b.status = 'delivered' AND b.acked = 0) "
            "FROM friendships f JOIN users u ON u.id = f.friend_id "
            "WHERE f.user_id = ? ORDER BY f.created_at, u.username"),
        { me });
    call.touch(Footprint::Part::friends, me);
    call.touch(Footprint::Part::bumpsIn, me);
    Json list = Json::array();
    while (rows.next()) {
        const QString id = rows.value(0).toString();
        // Touching each friend's profile and presence makes a change to either re-run this list.
        call.touch(Footprint::Part::profile, id);
        call.touch(Footprint::Part::presence, id);
        Json record
            = { { "id", toJsonString(id) }, { "username", toJsonString(rows.value(1).toString()) },
                  { "displayName", toJsonString(rows.value(2).toString()) } };
        if (Json url = photoUrl(rows.value(3)); !url.is_null())
            record["photoUrl"] = url;
        // This adds one store query per friend.
        record["state"] = toJsonString(effectiveState(id, call.now));
        record["hasUnackedBump"] = rows.value(4).toInt() != 0;
        list.push_back(std::move(record));
    }
    return list;
}

// Unlike the other handlers, this returns null instead of throwing when nobody is signed in. It
// also returns null when the user row is missing.
Json BackendFunctions::me(const Call &call)
{
    if (!call.user)
        return nullptr;
    call.touch(Footprint::Part::profile, *call.user);
    QSqlQuery row = m_store.run(
        QStringLiteral(
            "SELECT id, username, display_name, photo_storage_id FROM users WHERE id = ?"),
        { *call.user });
    if (!row.next())
        return nullptr;
    Json record = { { "_id", toJsonString(row.value(0).toString()) },
        { "username", toJsonString(row.value(1).toString()) },
        { "displayName", toJsonString(row.value(2).toString()) } };
    if (Json url = photoUrl(row.value(3)); !url.is_null())
        record["photoUrl"] = url;
    return record;
}

// Only delivered, unacknowledged bumps appear. Held ones stay out until a heartbeat delivers them,
// and rowid breaks ties in delivered_at.
Json BackendFunctions::inbox(const Call &call)
{
    QSqlQuery rows = m_store.run(
        QStringLiteral(
            "SELECT id, from_id, tier, silent, delivered_at FROM bumps "
            "WHERE to_id = ? AND status = 'delivered' AND acked = 0 ORDER BY delivered_at, rowid"),
        { call.userId() });
    call.touch(Footprint::Part::bumpsIn, call.userId());
    Json list = Json::array();
    while (rows.next()) {
        list.push_back({ { "id", toJsonString(rows.value(0).toString()) },
            { "from", toJsonString(rows.value(1).toString()) },
            { "tier", rows.value(2).toDouble() }, { "silent", rows.value(3).toInt() != 0 },
            { "deliveredAt", rows.value(4).toDouble() } });
    }
    return list;
}

// Lists the caller's bumps created within the sent window. When a bump leaves the window, `step`
// reports it.
Json BackendFunctions::sent(const Call &call)
{
    const double since = call.now - toSeconds(m_policy.sentWindow) * 1000.0;
    // A hold that has ended is expired now, whether or not the periodic step wrote it yet.
    const double holdCutoff = call.now - toSeconds(m_policy.holdDuration) * 1000.0;
    // The CASE reads a hold past its end as expired. With a 60 s hold, a held bump created 61 s
    // ago shows "expired" even before `step` writes it.
    QSqlQuery rows = m_store.run(
        QStringLiteral("SELECT id, to_id, "
                       "CASE WHEN status = 'held' AND created_at <= ? THEN 'expired' "
                       "ELSE status END, tier, created_at FROM bumps "
                       "WHERE from_id = ? AND created_at > ? ORDER BY created_at, rowid"),
        { holdCutoff, call.userId(), since });
    call.touch(Footprint::Part::bumpsOut, call.userId());
    Json list = Json::array();
    while (rows.next()) {
        list.push_back({ { "id", toJsonString(rows.value(0).toString()) },
            { "to", toJsonString(rows.value(1).toString()) },
            { "status", toJsonString(rows.value(2).toString()) },
            { "tier", rows.value(3).toDouble() }, { "createdAt", rows.value(4).toDouble() } });
    }
    return list;
}

// The username is lowercased before both checks and needs no sign-in. Touching the usernames part
// lets `step` re-run it after sign-ups.
Json BackendFunctions::usernameAvailable(const Call &call)
{
    const QString username = call.string("username").toLower();
    call.touched->addUsernames();
    if (!AccountService::isValidUsername(username))
        return { { "available", false }, { "reason", "invalid" } };
    if (m_store.scalar(QStringLiteral("SELECT 1 FROM users WHERE username = ?"), { username })
            .isValid())
        return { { "available", false }, { "reason", "taken" } };
    return { { "available", true } };
}

Json BackendFunctions::sendBump(const Call &call)
{
    const QString &me = call.userId();
    const QString to = call.string("to");
    const int tier = wholeNumber(call.args, "tier", 1, 3);
    const int localHour = wholeNumber(call.args, "localHour", 0, 23);
    // Bumping oneself and bumping a non-friend give the same message.
    if (to == me || !areFriends(me, to))
        throw FunctionError(QStringLiteral("you can only bump a friend"));

    // The recipient's state decides the outcome. "away" holds the bump with a NULL delivered_at.
    // "focus" or "call" delivers it silently, and "online" delivers it normally.
    const QString state = effectiveState(to, call.now);
    const bool held = state == QLatin1String("away");
    const bool silent = state == QLatin1String("focus") || state == QLatin1String("call");
    const QString id = Secrets::randomId();
    m_store.run(QStringLiteral("INSERT INTO bumps (id, from_id, to_id, tier, local_hour, status, "
                               "silent, created_at, delivered_at) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        { id, me, to, tier, localHour, held ? QStringLiteral("held") : QStringLiteral("delivered"),
            silent ? 1 : 0, call.now, held ? QVariant() : QVariant(call.now) });
    call.touch(Footprint::Part::bumpsOut, me);
    call.touch(Footprint::Part::bumpsIn, to);
    return { { "status", held ? "held" : "delivered" }, { "id", toJsonString(id) },
        { "silent", silent } };
}

// Only the recipient may acknowledge; doing it again just sets acked to 1 again.
Json BackendFunctions::ackBump(const Call &call)
{
    const QString &me = call.userId();
    QSqlQuery row = m_store.run(
        QStringLiteral("SELECT to_id, from_id FROM bumps WHERE id = ?"), { call.string("id") });
    if (!row.next())
        throw FunctionError(QStringLiteral("no such bump"));
    if (row.value(0).toString() != me)
        throw FunctionError(QStringLiteral("only the recipient can acknowledge a bump"));
    call.touch(Footprint::Part::bumpsIn, me);
    call.touch(Footprint::Part::bumpsOut, row.value(1).toString());
    // The id argument is read again here, giving the same value as for the lookup above.
    m_store.run(QStringLiteral("UPDATE bumps SET acked = 1 WHERE id = ?"), { call.string("id") });
    return nullptr;
}

// Invitations are read by no query: the footprint stays empty.
Json BackendFunctions::createInvite(const Call &call)
{
    // Footprint parts are touched only through Call, and this handler never touches one.
    const QString &me = call.userId();
    // For example, with a 7-day lifetime, expiresAt is now plus 604,800,000 ms.
    const double expiresAt = call.now + toSeconds(m_policy.inviteLifetime) * 1000.0;
    // 40 random bits: a clash is rare, but a clash must not reuse someone else's code.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // A code already in the table is skipped and a new one drawn. After 16 clashes in a row
        // the call fails.
        const QString code = newInviteCode();
        if (m_store.scalar(QStringLiteral("SELECT 1 FROM invites WHERE code = ?"), { code })
                .isValid())
            continue;
        m_store.run(QStringLiteral("INSERT INTO invites (code, inviter_id, created_at, expires_at) "
                                   "VALUES (?, ?, ?, ?)"),
            { code, me, call.now, expiresAt });
        return { { "token", toJsonString(code) }, { "expiresAt", expiresAt } };
    }
    throw FunctionError(QStringLiteral("could not make a new invitation, try again"));
}

// Refusals are returned as {"ok": false, reason} rather than thrown, so the mutation still
// commits, with nothing written. The checks run in this order: self, revoked, used, expired.
Json BackendFunctions::redeemInvite(const Call &call)
{
    const QString &me = call.userId();
    auto refused = [](const char *reason) {
        return Json { { "ok", false }, { "reason", reason } };
    };
    // A token that does not normalize is reported the same way as an unknown code.
    const std::optional<QString> code = InviteCode::normalize(call.string("token"));
    if (!code)
        return refused("not_found");
    // The join means an invite whose inviter has no user row reads as not_found.
    QSqlQuery row = m_store.run(
        QStringLiteral(
            "SELECT i.inviter_id, i.expires_at, i.revoked, i.used_by, u.username, u.display_name "
            "FROM invites i JOIN users u ON u.id = i.inviter_id WHERE i.code = ?"),
        { *code });
    if (!row.next())
        return refused("not_found");
    const QString inviter = row.value(0).toString();
    // Built before the checks but sent only in the success replies.
    const Json friendJson
        = { { "id", toJsonString(inviter) }, { "username", toJsonString(row.value(4).toString()) },
              { "displayName", toJsonString(row.value(5).toString()) } };
    if (inviter == me)
        return refused("self");
    if (row.value(2).toInt() != 0)
        return refused("revoked");
    if (!row.value(3).isNull())
        return refused("used");
    // Expiry is inclusive: a code expiring at 1,000 is refused at now = 1,000.
    if (row.value(1).toDouble() <= call.now)
        return refused("expired");
    // Friends already: say so and leave the code for someone else.
    if (areFriends(me, inviter))
        return { { "ok", true }, { "alreadyFriends", true }, { "friend", friendJson } };
    // The code is marked used only when a new friendship results, so each code makes one
    // friendship at most.
    m_store.run(QStringLiteral("UPDATE invites SET used_by = ?, used_at = ? WHERE code = ?"),
        { me, call.now, *code });
    befriend(call, inviter);
    return { { "ok", true }, { "alreadyFriends", false }, { "friend", friendJson } };
}

// Removes both friendship rows and any pending requests either way. An unknown id or a non-friend
// simply deletes nothing.
Json BackendFunctions::removeFriend(const Call &call)
{
    const QString &me = call.userId();
    const QString other = call.string("userId");
    m_store.run(QStringLiteral("DELETE FROM friendships WHERE (user_id = ? AND friend_id = ?) OR "
                               "(user_id = ? AND friend_id = ?)"),
        { me, other, other, me });
    m_store.run(QStringLiteral("DELETE FROM friend_requests WHERE (from_id = ? AND to_id = ?) OR "
                               "(from_id = ? AND to_id = ?)"),
        { me, other, other, me });
    call.touch(Footprint::Part::friends, me);
    call.touch(Footprint::Part::friends, other);
    return nullptr;
}

// If the other user has already asked the caller, asking back accepts and befriends both.
// Otherwise a request is recorded, and INSERT OR IGNORE keeps the first one on repeats.
Json BackendFunctions::requestFriend(const Call &call)
{
    const QString &me = call.userId();
    auto refused = [](const char *reason) {
        return Json { { "ok", false }, { "reason", reason } };
    };
    const QVariant other = m_store.scalar(QStringLiteral("SELECT id FROM users WHERE username = ?"),
        { call.string("username").toLower() });
    if (!other.isValid())
        return refused("not_found");
    const QString otherId = other.toString();
    if (otherId == me)
        return refused("self");
    if (areFriends(me, otherId))
        return refused("already_friends");
    const bool asked
        = m_store
              .scalar(
                  QStringLiteral("SELECT 1 FROM friend_requests WHERE from_id = ? AND to_id = ?"),
                  { otherId, me })
              .isValid();
    // No query here reads friend_requests, so a request that only records adds nothing to the
    // footprint.
    if (asked)
        befriend(call, otherId);
    else
        m_store.run(QStringLiteral("INSERT OR IGNORE INTO friend_requests (from_id, to_id, "
                                   "created_at) VALUES (?, ?, ?)"),
            { me, otherId, call.now });
    return { { "ok", true } };
}

// Records one row per (user, device) by upsert, then answers with the user's effective state
// across all devices.
Json BackendFunctions::heartbeat(const Call &call)
{
    const QString &me = call.userId();
    const QString device = call.string("device");
    const QString state = call.string("state");
    // A device id must be 1 to maxDeviceId characters, counted in QString units.
    if (device.isEmpty() || device.size() > Limits::maxDeviceId)
        throw FunctionError(argError(
            QStringLiteral("`device` must be 1 to %1 characters").arg(Limits::maxDeviceId)));
    if (!isPresenceState(state))
        throw FunctionError(
            argError(QStringLiteral("`state` must be online, focus, call or away")));
    m_store.run(
        QStringLiteral("INSERT INTO devices (user_id, device, state, last_input_at, heard_at) "
                       "VALUES (?, ?, ?, ?, ?) "
                       "ON CONFLICT (user_id, device) DO UPDATE SET state = excluded.state, "
                       "last_input_at = excluded.last_input_at, heard_at = excluded.heard_at"),
        { me, device, state, call.args.at("lastInputAt").get<double>(), call.now });
    call.touch(Footprint::Part::presence, me);
    // This is recomputed over every device, so one device reporting "away" does not hide another
    // device that has later input.
    const QString effective = effectiveState(me, call.now);
    // Only "online" releases held bumps; "focus" and "call" leave them held.
    if (effective == QLatin1String("online")) {
        // Back online within the hold: what was held for this user arrives now. A hold that
        // has ended is expired, even before the periodic step writes it so.
        const double holdCutoff = call.now - toSeconds(m_policy.holdDuration) * 1000.0;
        // Bumps held longer than the hold are excluded; `step` expires those instead of delivering
        // them.
        const QVariantList held { me, holdCutoff };
        // Touching comes before the update, because once updated the bumps no longer read as held.
        touchBumps(*call.touched,
            QStringLiteral("SELECT from_id, to_id FROM bumps WHERE to_id = ? AND status = 'held' "
                           "AND created_at > ?"),
            held);
        m_store.run(QStringLiteral("UPDATE bumps SET status = 'delivered', delivered_at = ? WHERE "
                                   "to_id = ? AND status = 'held' AND created_at > ?"),
            { call.now, me, holdCutoff });
    }
    return { { "effective", toJsonString(effective) } };
}

// Removing the device row lets `effectiveState` fall back to the user's other devices, or "away"
// if none remain.
Json BackendFunctions::leave(const Call &call)
{
    m_store.run(QStringLiteral("DELETE FROM devices WHERE user_id = ? AND device = ?"),
        { call.userId(), call.string("device") });
    call.touch(Footprint::Part::presence, call.userId());
    return nullptr;
}

// Upload addresses are read by no query: the footprint stays empty.
Json BackendFunctions::photoUploadUrl(const Call &call)
{
    return toJsonString(m_photos.newUploadUrl(call.userId()));
}

// Exactly one field changes per call: giving both or neither fails.
Json BackendFunctions::updateProfile(const Call &call)
{
    const QString &me = call.userId();
    const bool photo = call.args.contains("photoStorageId");
    const bool name = call.args.contains("displayName");
    if (photo == name)
        throw FunctionError(
            argError(QStringLiteral("give exactly one of `photoStorageId` and `displayName`")));
    if (photo) {
        const QString storageId = call.string("photoStorageId");
        // The photo must be an upload owned by the caller before the profile can point at it.
        if (!m_photos.isOwnedBy(storageId, me))
            throw FunctionError(QStringLiteral("no such uploaded photo"));
        m_store.run(QStringLiteral("UPDATE users SET photo_storage_id = ? WHERE id = ?"),
            { storageId, me });
        call.touch(Footprint::Part::profile, me);
    } else {
        const QString displayName = call.string("displayName");
        // The length is measured in QString units, and an empty name is accepted.
        if (displayName.size() > Limits::maxDisplayName)
            throw FunctionError(argError(QStringLiteral("`displayName` is limited to %1 characters")
                                             .arg(Limits::maxDisplayName)));
        m_store.run(
            QStringLiteral("UPDATE users SET display_name = ? WHERE id = ?"), { displayName, me });
        call.touch(Footprint::Part::profile, me);
    }
    return nullptr;
}

} // namespace zelko::devserver
