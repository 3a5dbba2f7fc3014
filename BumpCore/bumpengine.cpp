#include "BumpCore/bumpengine.h"

#include "BumpCore/text.h"
#include "platform/userdefaults.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cmath>

namespace zelko {

Q_LOGGING_CATEGORY(lcEngine, "zelko.engine")

namespace {

const QString seenBumpIDsKey = QStringLiteral("seenBumpIDs");
const QString awaySinceKey = QStringLiteral("awaySince");

/// Seconds since 1970 beyond which a stored moment cannot be a real one (the year 2255): the
/// wall clock counts nanoseconds and would overflow not far beyond.
constexpr double latestStoredSeconds = 9.0e9;
static_assert(std::chrono::duration<double>(WallTime::duration::max()).count() > latestStoredSeconds);

std::optional<WallTime> wallTimeFromSeconds(double secs)
{
    if (!std::isfinite(secs) || std::abs(secs) > latestStoredSeconds)
        return std::nullopt;
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(secs)));
}

double secondsSince1970(WallTime t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

/// What a click is expected to do, from the friend's presence.
SendOutcome predictedOutcome(PresenceState state)
{
    switch (state) {
    case PresenceState::online:
        return SendOutcome::sent;
    case PresenceState::focus:
    case PresenceState::call:
        return SendOutcome::sentQuietly;
    case PresenceState::away:
        return SendOutcome::held;
    }
    Q_UNREACHABLE();
}

/// What a send did, from the backend's answer.
SendOutcome actualOutcome(const SendResult &result)
{
    if (result.status == BumpStatus::held)
        return SendOutcome::held;
    return result.silent.value_or(false) ? SendOutcome::sentQuietly : SendOutcome::sent;
}

/// A received tier as 1 to 3: the whole part, clamped. Worked out in floating point so that
/// values beyond any integer, and infinities, clamp too. A tier that is not a number at all
/// still came from a real bump, so it is announced at the weakest strength.
int receivedTier(double tier)
{
    if (std::isnan(tier))
        return 1;
    const double whole = std::trunc(tier);
    return whole >= 3 ? 3 : whole <= 1 ? 1 : 2;
}

/// The hour of `t` on the user's current local clock, 0 to 23.
int localHour(WallTime t)
{
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).time().hour();
}

/// Calls a callback through a copy, so that one that replaces itself while running stays alive.
template<typename F, typename... Args>
void notify(const std::function<F> &callback, const Args &...args)
{
    if (callback) {
        const auto copy = callback;
        copy(args...);
    }
}

} // namespace

BumpEngine::BumpEngine(Backend &backend, UserDefaults &defaults, Clock &clock, Scheduler &scheduler,
                       QObject *parent)
    : QObject(parent), m_backend(backend), m_defaults(defaults), m_clock(clock), m_scheduler(scheduler)
{
    loadSeen();
    loadAwaySince();
}

BumpEngine::~BumpEngine()
{
    // Let the subscription tasks finish now rather than wait on streams nobody reads; the
    // windows' timers go with `m_pending`.
    stop();
}

void BumpEngine::loadSeen()
{
    if (const auto ids = m_defaults.stringListValue(seenBumpIDsKey))
        m_seenBumpIDs = QSet<QString>(ids->cbegin(), ids->cend());
}

void BumpEngine::loadAwaySince()
{
    const auto stored = m_defaults.numberMapValue(awaySinceKey);
    if (!stored)
        return;
    QHash<QString, WallTime> loaded;
    for (auto it = stored->constBegin(); it != stored->constEnd(); ++it) {
        const auto moment = wallTimeFromSeconds(it.value().toDouble());
        if (!moment) {
            qCInfo(lcEngine) << "ignoring a damaged stored" << awaySinceKey;
            return;
        }
        loaded.insert(it.key(), *moment);
    }
    m_awaySince = std::move(loaded);
}

void BumpEngine::storeAwaySince()
{
    // Snapshots come with every change of any friend's presence: rewrite the store only when
    // the map changed since it was last written (the first write replaces whatever was there).
    if (m_awaySinceStored)
        return;
    QJsonObject object;
    for (auto it = m_awaySince.constBegin(); it != m_awaySince.constEnd(); ++it)
        object.insert(it.key(), secondsSince1970(it.value()));
    m_defaults.setValue(awaySinceKey, object);
    m_awaySinceStored = true;
}

void BumpEngine::start()
{
    stop();
    open<std::vector<FriendRecord>>(QStringLiteral("friends:list"), &BumpEngine::applyFriends);
    open<std::optional<MeRecord>>(QStringLiteral("auth:me"), &BumpEngine::applyMe);
    open<std::vector<InboxBump>>(QStringLiteral("bumps:inbox"), &BumpEngine::applyInbox);
    open<std::vector<SentBump>>(QStringLiteral("bumps:sent"), &BumpEngine::applySent);
}

void BumpEngine::stop()
{
    // Releasing a stream ends its task's wait with no value, and the task returns.
    for (const auto &cancel : std::exchange(m_tasks, {}))
        cancel();
    m_pending.clear();
    m_hasFriendsSnapshot = false;
    m_hasSentSnapshot = false;
}

template<typename T>
void BumpEngine::open(const QString &name, Handler<T> handler)
{
    auto stream = std::make_shared<Stream<T>>(m_backend.subscribe<T>(name));
    m_tasks.push_back([stream] { stream->release(); });
    runSubscription<T>(QPointer<BumpEngine>(this), name, std::move(stream), handler);
}

template<typename T>
QCoro::Task<> BumpEngine::runSubscription(QPointer<BumpEngine> engine, QString name,
                                          std::shared_ptr<Stream<T>> stream, Handler<T> handler)
{
    for (;;) {
        std::optional<T> value;
        try {
            value = co_await stream->next();
        } catch (const std::exception &e) {
            qCInfo(lcEngine) << name << "ended with an error:" << e.what();
            if (engine)
                engine->subscriptionFailed(name);
            co_return;
        } catch (...) {
            if (engine)
                engine->subscriptionFailed(name);
            co_return;
        }
        if (!value)
            co_return; // ended, or cancelled by stop()
        if (engine)
            (engine.data()->*handler)(std::move(*value));
    }
}

void BumpEngine::subscriptionFailed(const QString &name)
{
    // Not retried: the next start() opens every subscription again. Only the friends list
    // tells whether we are connected; the other values stay as they were.
    if (name == u"friends:list")
        setConnected(false);
}

std::optional<Friend> BumpEngine::friendWithId(const QString &id) const
{
    if (const Friend *f = findFriend(id))
        return *f;
    return std::nullopt;
}

const Friend *BumpEngine::findFriend(const QString &id) const
{
    const auto found = m_friendIndex.constFind(id);
    return found == m_friendIndex.constEnd() ? nullptr : &m_friends[static_cast<std::size_t>(*found)];
}

void BumpEngine::applyFriends(std::vector<FriendRecord> records)
{
    const WallTime t = m_clock.now();
    // Friends as FriendRecord::asFriend makes them, with each photo address parsed only when
    // it is new: parsing dominates a list that arrives on every change of anyone's presence.
    std::vector<Friend> list;
    list.reserve(records.size());
    QHash<QString, std::optional<QUrl>> photoURLs;
    photoURLs.reserve(static_cast<qsizetype>(records.size()));
    for (auto &r : records) {
        std::optional<QUrl> photo;
        if (r.photoUrl) {
            const auto known = m_photoURLs.constFind(*r.photoUrl);
            photo = known != m_photoURLs.constEnd() ? *known : text::parseURL(*r.photoUrl);
            photoURLs.insert(*r.photoUrl, photo);
        }
        list.emplace_back(std::move(r.id), std::move(r.username), std::move(r.displayName), r.state,
                          r.hasUnackedBump, std::move(photo));
    }
    m_photoURLs = std::move(photoURLs);

    // Events compare against the previous list and the away moments as they were; the
    // first list after start() only does the bookkeeping.
    if (m_hasFriendsSnapshot) {
        for (const auto &f : list) {
            const Friend *before = findFriend(f.id());
            if (!before) {
                notify(onJoined, f);
                continue;
            }
            if (before->state != PresenceState::away || f.state != PresenceState::online)
                continue;
            const auto away = m_awaySince.constFind(f.id());
            if (away != m_awaySince.constEnd() && t - *away >= arrivalAfterAway)
                notify(onArrival, f);
        }
    }

    // An absence counts from the first list that showed the friend away.
    for (const auto &f : list) {
        if (f.state == PresenceState::away) {
            if (!m_awaySince.contains(f.id())) {
                m_awaySince.insert(f.id(), t);
                m_awaySinceStored = false;
            }
        } else if (m_awaySince.remove(f.id())) {
            m_awaySinceStored = false;
        }
    }
    storeAwaySince();

    setFriends(std::move(list));
    setConnected(true);
    m_hasFriendsSnapshot = true;
    notify(onFriendsChanged, m_friends);
    deliverInbox();
}

void BumpEngine::applyMe(std::optional<MeRecord> me)
{
    setMe(std::move(me));
    notify(onMe, m_me);
}

void BumpEngine::applyInbox(std::vector<InboxBump> inbox)
{
    m_inbox = std::move(inbox);
    m_inboxIDs.clear();
    m_inboxIDs.reserve(static_cast<qsizetype>(m_inbox.size()));
    for (const auto &b : m_inbox)
        m_inboxIDs.insert(b.id);
    m_hasInbox = true;
    deliverInbox();
}

void BumpEngine::deliverInbox()
{
    // Until the friends are known, a sender cannot be told from a stranger. Until an inbox
    // has arrived there is nothing to walk, and pruning against the empty list would throw
    // away the seen set kept from the last run, so every bump would be announced again.
    if (!m_hasFriendsSnapshot || !m_hasInbox)
        return;
    // By index, and nothing of the bump is used after its callback, so that a callback that
    // brings in a new inbox cannot leave this walk on a stale element.
    for (std::size_t i = 0; i < m_inbox.size(); ++i) {
        const InboxBump &b = m_inbox[i];
        if (m_seenBumpIDs.contains(b.id))
            continue;
        const Friend *sender = findFriend(b.from);
        if (!sender)
            continue; // left unmarked: announced once the sender is a friend
        m_seenBumpIDs.insert(b.id);
        m_seenStored = false;
        if (!b.silent)
            notify(onIncoming, Friend(*sender), receivedTier(b.tier));
    }
    pruneSeen();
}

void BumpEngine::pruneSeen()
{
    for (auto it = m_seenBumpIDs.begin(); it != m_seenBumpIDs.end();) {
        if (m_inboxIDs.contains(*it)) {
            ++it;
        } else {
            it = m_seenBumpIDs.erase(it);
            m_seenStored = false;
        }
    }
    // Written only when the set changed since the last write: building the stored list is
    // the dearest part of a pass.
    if (m_seenStored)
        return;
    QJsonArray stored;
    for (const auto &id : std::as_const(m_seenBumpIDs))
        stored.append(id);
    m_defaults.setValue(seenBumpIDsKey, stored);
    m_seenStored = true;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the shape of every subscription handler
void BumpEngine::applySent(std::vector<SentBump> sent)
{
    // A repeated bump id keeps its first entry.
    QHash<QString, SentBump> byId;
    byId.reserve(static_cast<qsizetype>(sent.size()));
    std::vector<const SentBump *> order;
    for (const auto &b : sent) {
        if (!byId.contains(b.id)) {
            byId.insert(b.id, b);
            order.push_back(&b);
        }
    }
    if (m_hasSentSnapshot) {
        for (const SentBump *b : order) {
            if (b->status != BumpStatus::expired)
                continue;
            const auto before = m_sentByID.constFind(b->id);
            if (before == m_sentByID.constEnd() || before->status != BumpStatus::held)
                continue;
            if (const Friend *recipient = findFriend(b->to))
                notify(onMissed, Friend(*recipient));
        }
    }
    m_sentByID = std::move(byId);
    m_hasSentSnapshot = true;
}

void BumpEngine::setFriends(std::vector<Friend> friends)
{
    const bool changed = friends != m_friends;
    m_friends = std::move(friends);
    m_friendIndex.clear();
    m_friendIndex.reserve(static_cast<qsizetype>(m_friends.size()));
    for (std::size_t i = 0; i < m_friends.size(); ++i) {
        // A repeated id keeps its first friend.
        if (!m_friendIndex.contains(m_friends[i].id()))
            m_friendIndex.insert(m_friends[i].id(), static_cast<qsizetype>(i));
    }
    if (changed)
        Q_EMIT friendsChanged();
}

void BumpEngine::setMe(std::optional<MeRecord> me)
{
    const bool changed = me != m_me;
    m_me = std::move(me);
    if (changed)
        Q_EMIT meChanged();
}

void BumpEngine::setConnected(bool connected)
{
    if (connected == m_connected)
        return;
    m_connected = connected;
    Q_EMIT connectedChanged(connected);
}

SendOutcome BumpEngine::bump(const Friend &f)
{
    const SendOutcome predicted = predictedOutcome(f.state);
    if (const auto open = m_pending.find(f.id()); open != m_pending.end()) {
        // Counted only: the window closes two seconds after its first click.
        ++open->second.count;
        return predicted;
    }
    QPointer<BumpEngine> self(this);
    auto flush = m_scheduler.after(coalesceWindow, [self, f, predicted] {
        if (self)
            self->flushPending(f, predicted);
    });
    m_pending.insert_or_assign(f.id(), Window{1, std::move(flush)});
    return predicted;
}

int BumpEngine::pendingClicks(const QString &friendId) const
{
    const auto open = m_pending.find(friendId);
    return open == m_pending.end() ? 0 : open->second.count;
}

void BumpEngine::flushPending(const Friend &f, SendOutcome predicted)
{
    const auto open = m_pending.find(f.id());
    if (open == m_pending.end())
        return;
    const int count = open->second.count;
    m_pending.erase(open);

    BackendArgs args{
        {QStringLiteral("to"), BackendArg::string(f.id())},
        {QStringLiteral("tier"), BackendArg::integer(tier(count))},
        {QStringLiteral("localHour"), BackendArg::integer(localHour(m_clock.now()))},
    };
    send(QPointer<BumpEngine>(this), &m_backend, std::move(args), f, predicted);
}

QCoro::Task<> BumpEngine::send(QPointer<BumpEngine> engine, Backend *backend, BackendArgs args,
                               Friend f, SendOutcome predicted)
{
    std::optional<SendResult> result;
    try {
        const QString name = QStringLiteral("bumps:send");
        result = co_await backend->mutation<SendResult>(name, std::move(args));
    } catch (const std::exception &e) {
        // Dropped: the predicted outcome stays as shown.
        qCInfo(lcEngine) << "a bump was not sent:" << e.what();
        co_return;
    } catch (...) {
        co_return;
    }
    const SendOutcome actual = actualOutcome(*result);
    if (actual == predicted || !engine)
        co_return;
    // Reported for the friend as they are now, and only while they are still a friend.
    if (const auto current = engine->friendWithId(f.id()))
        notify(engine->onSendCorrected, *current, actual);
}

void BumpEngine::ack(const std::optional<QString> &from)
{
    std::vector<QString> ids;
    for (const auto &b : m_inbox) {
        if (!from || b.from == *from)
            ids.push_back(b.id);
    }
    if (!ids.empty())
        acknowledge(&m_backend, std::move(ids));
}

QCoro::Task<> BumpEngine::acknowledge(Backend *backend, std::vector<QString> ids)
{
    // Not tied to the engine: acknowledgements finish even after stop() or its destruction.
    for (const auto &id : ids) {
        try {
            const QString name = QStringLiteral("bumps:ack");
            BackendArgs args{{QStringLiteral("id"), BackendArg::string(id)}};
            co_await backend->mutation(name, std::move(args));
        } catch (...) {
            // Skipped; the next one still goes out.
        }
    }
}

QCoro::Task<InviteCreated> BumpEngine::createInvite()
{
    return m_backend.mutation<InviteCreated>(QStringLiteral("invites:create"), BackendArgs{});
}

QCoro::Task<RedeemResult> BumpEngine::redeem(const QString &token)
{
    return m_backend.mutation<RedeemResult>(QStringLiteral("invites:redeem"),
                                            BackendArgs{{QStringLiteral("token"), BackendArg::string(token)}});
}

QCoro::Task<> BumpEngine::removeFriend(const QString &userId)
{
    return m_backend.mutation(QStringLiteral("friends:remove"),
                              BackendArgs{{QStringLiteral("userId"), BackendArg::string(userId)}});
}

} // namespace zelko
