#pragma once

#include "BumpCore/backend.h"
#include "BumpCore/modeltypes.h"
#include "BumpCore/records.h"
#include "platform/clock.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace zelko {

class UserDefaults;

/// The application's social state, kept current from the backend: the friends and their
/// presence, the signed-in user's record, the received and the sent bumps. Differences
/// between successive snapshots become events, reported through the `on…` callbacks; clicks
/// on a friend become bumps, several clicks within two seconds one stronger bump.
///
/// Everything runs on the main thread. Callbacks are called synchronously from inside the
/// engine's handlers; they must not destroy the engine (use `deleteLater`). The backend,
/// defaults, clock and scheduler must outlive the engine and every send or acknowledgement
/// it started.
class BumpEngine final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)

public:
    /// Clicks on one friend within this span of the first click make one bump.
    static constexpr Duration coalesceWindow = std::chrono::seconds(2);
    /// The least absence after which coming back online counts as an arrival.
    static constexpr Duration arrivalAfterAway = std::chrono::seconds(1800);

    /// Loads the seen bumps and the away moments from `defaults`; opens and sends nothing.
    /// `clock` gives the current moment; `scheduler` times the coalescing windows on a
    /// clock that keeps counting while the machine sleeps.
    BumpEngine(Backend &backend, UserDefaults &defaults, Clock &clock, Scheduler &scheduler,
               QObject *parent = nullptr);
    ~BumpEngine() override;

    /// Stops, then opens the four subscriptions: friends, the user's record, the inbox and
    /// the sent bumps, in that order. Returns at once.
    void start();
    /// Closes the subscriptions and drops every open coalescing window unsent. The last
    /// state stays readable; no callback is called. Sends already waiting for their result
    /// and acknowledgements go on.
    void stop();

    /// The friends of the last friends snapshot, in the backend's order.
    const std::vector<Friend> &friends() const { return m_friends; }
    /// The last value of the user's record; none before the first or when the backend has none.
    const std::optional<MeRecord> &me() const { return m_me; }
    /// True since the last friends snapshot; false once the friends subscription failed.
    bool connected() const { return m_connected; }
    /// The first friend in `friends()` with this id.
    std::optional<Friend> friendWithId(const QString &id) const;

    /// Counts a click on `f` and returns at once the outcome predicted from `f`'s presence.
    /// The first click on a friend opens a window; `coalesceWindow` later one `bumps:send`
    /// goes out with the tier of the clicks counted in it.
    SendOutcome bump(const Friend &f);
    /// The clicks counted in the open window of this friend, 0 when none is open.
    int pendingClicks(const QString &friendId) const;
    /// The tier of a window with `clicks` clicks: 1 for one or fewer, 2 for two to four,
    /// 3 for five or more.
    static constexpr int tier(int clicks) { return clicks >= 5 ? 3 : clicks >= 2 ? 2 : 1; }

    /// Acknowledges, one after another in inbox order, the inbox bumps from `from`, or every
    /// inbox bump when `from` is none. Returns at once; a failed acknowledgement is skipped.
    void ack(const std::optional<QString> &from = std::nullopt);
    /// Creates an invitation; failures are thrown to the caller unchanged.
    QCoro::Task<InviteCreated> createInvite();
    /// Redeems an invitation code, passed on unchanged; failures are thrown to the caller.
    QCoro::Task<RedeemResult> redeem(const QString &token);
    /// Removes a friend by user id; failures are thrown to the caller.
    QCoro::Task<> removeFriend(const QString &userId);

    // Callbacks set by the application; an empty one is skipped.
    /// After every friends snapshot, with the new list.
    std::function<void(const std::vector<Friend> &)> onFriendsChanged;
    /// After every value of the user's record.
    std::function<void(const std::optional<MeRecord> &)> onMe;
    /// A bump from that friend is to be announced, with its tier from 1 to 3.
    std::function<void(const Friend &, int tier)> onIncoming;
    /// The friend came back online after at least `arrivalAfterAway` away.
    std::function<void(const Friend &)> onArrival;
    /// The friend is new in the list.
    std::function<void(const Friend &)> onJoined;
    /// A bump held for that friend expired unseen.
    std::function<void(const Friend &)> onMissed;
    /// The backend's outcome of a send differs from the one `bump` predicted.
    std::function<void(const Friend &, SendOutcome)> onSendCorrected;

Q_SIGNALS:
    void friendsChanged();
    void meChanged();
    void connectedChanged(bool connected);

private:
    struct Window {
        int count = 0;
        TimerHandle flush;
    };
    template<typename T>
    using Handler = void (BumpEngine::*)(T);

    template<typename T>
    void open(const QString &name, Handler<T> handler);
    template<typename T>
    static QCoro::Task<> runSubscription(QPointer<BumpEngine> engine, QString name,
                                         std::shared_ptr<Stream<T>> stream, Handler<T> handler);
    static QCoro::Task<> send(QPointer<BumpEngine> engine, Backend *backend, BackendArgs args,
                              Friend f, SendOutcome predicted);
    static QCoro::Task<> acknowledge(Backend *backend, std::vector<QString> ids);

    void applyFriends(std::vector<FriendRecord> records);
    void applyMe(std::optional<MeRecord> me);
    void applyInbox(std::vector<InboxBump> inbox);
    void applySent(std::vector<SentBump> sent);
    void subscriptionFailed(const QString &name);
    void deliverInbox();
    void pruneSeen();
    void flushPending(const Friend &f, SendOutcome predicted);

    void loadSeen();
    void loadAwaySince();
    void storeAwaySince();
    /// The first friend with this id in `m_friends`, or null; valid until the list changes.
    const Friend *findFriend(const QString &id) const;
    void setFriends(std::vector<Friend> friends);
    void setMe(std::optional<MeRecord> me);
    void setConnected(bool connected);

    Backend &m_backend;
    UserDefaults &m_defaults;
    Clock &m_clock;
    Scheduler &m_scheduler;

    std::vector<Friend> m_friends;
    /// Position in `m_friends` of the first friend with each id.
    QHash<QString, qsizetype> m_friendIndex;
    /// The parsed photo addresses of the last friends list, by their text.
    QHash<QString, std::optional<QUrl>> m_photoURLs;
    std::optional<MeRecord> m_me;
    bool m_connected = false;
    /// Cancels one running subscription task each.
    std::vector<std::function<void()>> m_tasks;
    std::map<QString, Window> m_pending;
    QHash<QString, WallTime> m_awaySince;
    /// The store holds `m_awaySince` as it is now.
    bool m_awaySinceStored = false;
    QSet<QString> m_seenBumpIDs;
    /// The store holds `m_seenBumpIDs` as it is now.
    bool m_seenStored = false;
    QHash<QString, SentBump> m_sentByID;
    bool m_hasFriendsSnapshot = false;
    bool m_hasSentSnapshot = false;
    std::vector<InboxBump> m_inbox;
    QSet<QString> m_inboxIDs;
    /// An inbox snapshot has arrived since construction (kept across stop(), like the inbox).
    bool m_hasInbox = false;
};

} // namespace zelko
