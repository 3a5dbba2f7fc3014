// The engine's state from its four subscriptions, and the events it derives from them.

#include "enginefixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace zelko;
using namespace zelko::test;

namespace {

// Key under which the engine stores, for each friend id, the seconds since 1970 at which that
// friend was first seen away; the cases read it back through `defaults`.
const QString awaySinceKey = QStringLiteral("awaySince");
// Key of the stored list of inbox bump ids already handled; `storedSeen()` reads it sorted.
const QString seenKey = QStringLiteral("seenBumpIDs");

// Converts a virtual wall time to fractional seconds since the clock's epoch, the unit of the
// stored away moments, so expected entries compare exactly with what the engine wrote.
double secondsSince1970(WallTime t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Builds a QStringList from C string literals so expected event lines stay compact, e.g.
// l({"joined d", "friends a b c d"}).
QStringList l(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out << QString::fromUtf8(item);
    return out;
}

} // namespace

// Building the engine alone must open no subscription, leave the friends empty and the user record
// absent, and report disconnected.
TEST_F(EngineTest, ConstructionOpensAndSendsNothing)
{
    EXPECT_TRUE(backend.calls().empty());
    EXPECT_TRUE(engine->friends().empty());
    EXPECT_FALSE(engine->me());
    EXPECT_FALSE(engine->connected());
}

// start() must open exactly four subscriptions, each without arguments, in this order.
TEST_F(EngineTest, StartOpensTheFourSubscriptionsInOrderAndStopClosesThem)
{
    engine->start();
    EXPECT_EQ(backend.callNames(), l({"friends:list", "auth:me", "bumps:inbox", "bumps:sent"}));
    for (const auto &call : backend.calls()) {
        EXPECT_TRUE(call.isSubscription);
        EXPECT_TRUE(call.args.empty());
    }

    engine->start(); // restarts: the first four are closed, four new ones open
    // The backend keeps a record of every subscription ever opened, so after the restart there are
    // eight; only the first start's four may be released.
    ASSERT_EQ(backend.subscriptions().size(), 8u);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(backend.subscriptions()[i]->released, i < 4) << i;

    // After stop every record is released, and take() confirms that no callback ran.
    engine->stop();
    for (const auto &s : backend.subscriptions())
        EXPECT_TRUE(s->released);
    EXPECT_TRUE(take().isEmpty()) << "stop calls no callback";
}

// The first list reports only the friends line and marks the engine connected; a later list with
// the extra id "d" emits "joined d" before its friends line.
TEST_F(EngineTest, FirstFriendsListFiresNoEventsAndLaterListsAnnounceNewFriendsFirst)
{
    engine->start();
    pushFriends(friendsJson({{"a", "online"}, {"b", "away"}, {"c", "focus"}}));
    EXPECT_EQ(take(), l({"friends a b c"}));
    EXPECT_TRUE(engine->connected());

    pushFriends(friendsJson({{"a", "online"}, {"b", "away"}, {"c", "focus"}, {"d", "online"}}));
    EXPECT_EQ(take(), l({"joined d", "friends a b c d"}));

    pushFriends(friendsJson({{"a", "online"}, {"b", "away"}, {"c", "focus"}, {"d", "online"}}));
    EXPECT_EQ(take(), l({"friends a b c d"})) << "told after every list, also when nothing changed";
}

// An arrival needs at least 1800 seconds away and a return to "online": 1799.9 seconds is too
// short, and "focus" or "call" after 7200 seconds do not count.
TEST_F(EngineTest, ArrivalNeedsAtLeastTheFullAbsenceFromAwayToOnline)
{
    struct Case {
        double awaySeconds;
        const char *now;
        bool arrives;
    };
    const Case cases[] = {
        {1800.0, "online", true},
        {1799.9, "online", false},
        {7200.0, "focus", false},
        {7200.0, "call", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.awaySeconds << " then " << c.now);
        // Each case stops and starts again with a fresh first list, so no away entry or event from
        // the previous case leaks in.
        engine->stop();
        startWithFriends(friendsJson({{"a", "online"}}));
        pushFriends(friendsJson({{"a", "away"}}));
        time.advanceSeconds(c.awaySeconds);
        // Drops the events of the away list so only the return list is checked.
        take();
        pushFriends(friendsJson({{"a", c.now}}));
        EXPECT_EQ(take().contains(QStringLiteral("arrival a")), c.arrives);
        EXPECT_FALSE(defaults.numberMapValue(awaySinceKey)->contains(QStringLiteral("a")))
            << "any state but away removes the entry";
    }
}

// Friend a is away in three lists in a row, and b is missing from the middle one; the stored
// moment must stay at the first away list's time, so 2000 seconds later it still equals firstSeen.
TEST_F(EngineTest, AbsenceCountsFromTheFirstListThatShowedTheFriendAway)
{
    startWithFriends(friendsJson({{"a", "online"}, {"b", "online"}}));
    const WallTime firstSeen = time.now();
    pushFriends(friendsJson({{"a", "away"}, {"b", "online"}}));
    time.advanceSeconds(1000);
    pushFriends(friendsJson({{"a", "away"}}));
    time.advanceSeconds(1000);
    pushFriends(friendsJson({{"a", "away"}, {"b", "online"}}));
    EXPECT_EQ(defaults.numberMapValue(awaySinceKey),
              QJsonObject({{QStringLiteral("a"), secondsSince1970(firstSeen)}}));
    take();
    pushFriends(friendsJson({{"a", "online"}, {"b", "online"}}));
    EXPECT_EQ(take(), l({"arrival a", "friends a b"}));
}

TEST_F(EngineTest, StoredAwayMomentsFromAnEarlierRunAreKept)
{
    const double stored = secondsSince1970(time.now()) - 3600.0;
    // "gone" is in no friends list; its entry must survive untouched next to a's.
    defaults.setValue(awaySinceKey, QJsonObject({{QStringLiteral("a"), stored}, {QStringLiteral("gone"), 5.0}}));
    create();
    engine->start();
    // This first list of the new engine shows a away; the hour-old stored moment is kept rather
    // than reset, so the online list below already counts 3600 seconds and fires an arrival.
    pushFriends(friendsJson({{"a", "away"}}));
    EXPECT_EQ(defaults.numberMapValue(awaySinceKey),
              QJsonObject({{QStringLiteral("a"), stored}, {QStringLiteral("gone"), 5.0}}))
        << "the entry is kept, and ids not in the list are left alone";
    take();
    pushFriends(friendsJson({{"a", "online"}}));
    EXPECT_EQ(take(), l({"arrival a", "friends a"}));
}

// Each shape of away map here must be dropped whole: a non-number value beside a good one, a
// number of 1e300, an array, and a plain string.
TEST_F(EngineTest, DamagedStoredValuesAreIgnoredAndReplaced)
{
    const double hourAgo = secondsSince1970(time.now()) - 3600.0;
    const QJsonValue damagedAway[] = {
        QJsonObject({{QStringLiteral("a"), hourAgo}, {QStringLiteral("b"), QStringLiteral("x")}}),
        QJsonObject({{QStringLiteral("a"), 1e300}}),
        QJsonArray({hourAgo}),
        QStringLiteral("a"),
    };
    for (std::size_t i = 0; i < std::size(damagedAway); ++i) {
        const QJsonValue &away = damagedAway[i];
        SCOPED_TRACE(testing::Message() << "damaged value #" << i);
        defaults.setValue(awaySinceKey, away);
        // The seen list mixes a text with a number, so it must be discarded entirely; were "s"
        // kept as seen, the bump pushed below would not be announced.
        defaults.setValue(seenKey, QJsonArray({QStringLiteral("s"), 3}));
        create();
        // With a away in the first list and no usable stored map, the engine records the current
        // virtual time for a.
        startWithFriends(friendsJson({{"a", "away"}}));
        EXPECT_EQ(defaults.value(awaySinceKey),
                  QJsonObject({{QStringLiteral("a"), secondsSince1970(time.now())}}))
            << "started with no entries at all";

        pushInbox(Json::array({inboxJson("s", "a")}));
        EXPECT_EQ(take(), l({"incoming a 1"})) << "the seen list was not a list of texts";
        engine->stop();
    }
}

TEST_F(EngineTest, StoredSeenBumpsAreNotAnnouncedAgainWhicheverListComesFirst)
{
    // Runs once with the friends list before the inbox and once after; in both orders the stored
    // "s1" suppresses its bump and only s2 is announced.
    for (const bool friendsFirst : {true, false}) {
        SCOPED_TRACE(friendsFirst ? "friends first" : "inbox first");
        defaults.setValue(seenKey, QJsonArray({QStringLiteral("s1")}));
        create();
        engine->start();
        const Json inbox = Json::array({inboxJson("s1", "a"), inboxJson("s2", "a", 2)});
        if (!friendsFirst)
            pushInbox(inbox);
        pushFriends(friendsJson({{"a", "online"}}));
        // The expected stored list depends on the order: with the inbox first, s2 is already
        // handled and stored once friends arrive; with friends first, no inbox exists yet to
        // replace "s1".
        EXPECT_EQ(storedSeen(), friendsFirst ? l({"s1"}) : l({"s1", "s2"}))
            << "kept until an inbox is known";
        if (friendsFirst)
            pushInbox(inbox);
        EXPECT_EQ(take(), l({"friends a", "incoming a 2"}));
    }
}

// Before the restart a is away and s1 is held; 4000 seconds later a is online and s1 expired, yet
// because these arrive in the restarted engine's first lists, no arrival, joined or missed event
// is emitted.
TEST_F(EngineTest, RestartFiresNoEventsOnItsFirstListsWhateverTheyHold)
{
    startWithFriends(friendsJson({{"a", "online"}}));
    pushFriends(friendsJson({{"a", "away"}}));
    pushSent(Json::array({sentJson("s1", "a", "held")}));
    time.advanceSeconds(4000);
    engine->start();
    take();

    pushFriends(friendsJson({{"a", "online"}, {"n", "online"}}));
    pushSent(Json::array({sentJson("s1", "a", "expired")}));
    EXPECT_EQ(take(), l({"friends a n"}));

    // Later lists behave normally again, so the new id m is announced as joined.
    pushSent(Json::array({sentJson("s1", "a", "expired")}));
    pushFriends(friendsJson({{"a", "online"}, {"n", "online"}, {"m", "away"}}));
    EXPECT_EQ(take(), l({"joined m", "friends a n m"}));
}

// Inbox bumps that arrive before any friends list wait; once friends are known they are announced
// in inbox order, the stranger x's bump is skipped, and only b1 and b3 are stored as seen.
TEST_F(EngineTest, InboxWaitsForTheFirstFriendsList)
{
    engine->start();
    pushInbox(Json::array({inboxJson("b1", "a", 1), inboxJson("b2", "x"), inboxJson("b3", "c", 3)}));
    EXPECT_TRUE(take().isEmpty());
    EXPECT_FALSE(defaults.value(seenKey)) << "nothing written before the friends are known";

    pushFriends(friendsJson({{"c", "online"}, {"a", "online"}}));
    EXPECT_EQ(take(), l({"friends c a", "incoming a 1", "incoming c 3"})) << "in inbox order";
    EXPECT_EQ(storedSeen(), l({"b1", "b3"}));
}

// A bump from x, who is no friend yet, is neither announced nor marked; when x appears in a
// friends list the held inbox is replayed after the friends line, and a repeated inbox does not
// announce it again.
TEST_F(EngineTest, BumpFromAStrangerIsAnnouncedOnceTheyBecomeAFriend)
{
    startWithFriends(friendsJson({{"a", "online"}}));
    pushInbox(Json::array({inboxJson("b1", "x", 2)}));
    EXPECT_TRUE(take().isEmpty());
    EXPECT_EQ(storedSeen(), QStringList()) << "left unmarked";

    pushFriends(friendsJson({{"a", "online"}, {"x", "online"}}));
    EXPECT_EQ(take(), l({"joined x", "friends a x", "incoming x 2"}));
    pushFriends(friendsJson({{"a", "online"}, {"x", "online"}}));
    pushInbox(Json::array({inboxJson("b1", "x", 2)}));
    EXPECT_EQ(take(), l({"friends a x"})) << "announced once";
}

// The same silent bump pushed twice is stored once as seen and never emitted.
TEST_F(EngineTest, SilentBumpsAreMarkedButNeverAnnounced)
{
    startWithFriends(friendsJson({{"a", "online"}}));
    pushInbox(Json::array({inboxJson("q", "a", 3, true)}));
    pushInbox(Json::array({inboxJson("q", "a", 3, true)}));
    EXPECT_TRUE(take().isEmpty());
    EXPECT_EQ(storedSeen(), l({"q"}));
}

// Tiers are truncated toward zero and then clamped to 1..3: 2.9 gives 2, 0.5 truncates to 0 and
// clamps to 1, 7 gives 3, infinities and ±1e300 go to the nearer bound, and NaN gives 1.
TEST_F(EngineTest, ReceivedTiersAreTruncatedAndClampedToOneToThree)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, int> cases[] = {
        {0.5, 1}, {1, 1}, {2.9, 2}, {3, 3}, {7, 3}, {-4, 1}, {inf, 3}, {-inf, 1}, {1e300, 3}, {-1e300, 1},
        {std::nan(""), 1},
    };
    startWithFriends(friendsJson({{"a", "online"}}));
    Json inbox = Json::array();
    QStringList expected;
    int n = 0;
    for (const auto &[tier, announced] : cases) {
        // Each case gets its own id, b0, b1 and so on, so no bump is skipped as already seen.
        inbox.push_back(inboxJson("b" + std::to_string(n++), "a", tier));
        expected << QStringLiteral("incoming a %1").arg(announced);
    }
    pushInbox(inbox);
    EXPECT_EQ(take(), expected);
    EXPECT_EQ(storedSeen().size(), n) << "every one of them marked, the odd ones too";
}

// The seen set is replaced by the handled ids of the current inbox: x1 from a stranger never
// enters it, b1 drops out once it leaves, and an empty inbox clears it, so b2 is announced again
// when it returns.
TEST_F(EngineTest, SeenSetKeepsOnlyBumpsStillInTheInbox)
{
    startWithFriends(friendsJson({{"a", "online"}}));
    pushInbox(Json::array({inboxJson("b1", "a"), inboxJson("b2", "a"), inboxJson("x1", "x")}));
    EXPECT_EQ(storedSeen(), l({"b1", "b2"}));

    pushInbox(Json::array({inboxJson("b2", "a"), inboxJson("b3", "a")}));
    EXPECT_EQ(storedSeen(), l({"b2", "b3"}));

    pushInbox(Json::array());
    EXPECT_EQ(storedSeen(), QStringList());
    take();
    pushInbox(Json::array({inboxJson("b2", "a", 2)}));
    EXPECT_EQ(take(), l({"incoming a 2"})) << "a bump that left the inbox is forgotten";
}

// Only a bump to a friend that was held in the previous sent list and is expired now gives
// "missed"; here that is s1 to a.
TEST_F(EngineTest, HeldThenExpiredBumpIsMissed)
{
    startWithFriends(friendsJson({{"a", "away"}, {"b", "online"}}));
    pushSent(Json::array({sentJson("s1", "a", "held"), sentJson("s2", "b", "delivered"),
                          sentJson("s3", "gone", "held"), sentJson("s4", "a", "expired")}));
    EXPECT_TRUE(take().isEmpty()) << "the first sent list fires nothing";

    pushSent(Json::array({sentJson("s1", "a", "expired"), sentJson("s2", "b", "expired"),
                          sentJson("s3", "gone", "expired"), sentJson("s4", "a", "expired"),
                          sentJson("s5", "b", "expired")}));
    EXPECT_EQ(take(), l({"missed a"}))
        << "delivered then expired, a recipient who is no friend, already expired and new: nothing";

    // s1 is still expired but no longer held in the previous list, so it fires nothing again.
    pushSent(Json::array({sentJson("s1", "a", "expired")}));
    EXPECT_TRUE(take().isEmpty());
}

// The engine's friends must equal the decoded records converted with asFriend, in list order, with
// photo addresses that are valid, empty, not a URL, null or absent.
TEST_F(EngineTest, FriendsAreTheRecordsAsTheNotchShowsThem)
{
    engine->start();
    const auto photo = [](const char *id, Json url) {
        Json f = friendJson(id, "online", std::string("Name ") + id);
        f["photoUrl"] = std::move(url);
        return f;
    };
    const Json lists[] = {
        Json::array({photo("a", "https://p.example/a.jpg"), photo("b", ""), photo("c", "not a url"),
                     photo("d", nullptr), friendJson("e", "away")}),
        // Known addresses again, one of them moved to another friend, one new.
        Json::array({photo("a", "https://p.example/b.jpg"), photo("b", "https://p.example/a.jpg"),
                     photo("c", "not a url"), photo("d", "https://p.example/d.jpg")}),
    };
    for (const auto &list : lists) {
        pushFriends(list);
        std::vector<Friend> expected;
        for (const auto &record : decodeJson<std::vector<FriendRecord>>(list))
            expected.push_back(record.asFriend());
        EXPECT_EQ(engine->friends(), expected);
    }
    // Index 1 is b, whose second-list photo is the address a had in the first list, showing that a
    // photo follows the record it came with.
    EXPECT_EQ(engine->friends()[1].photoURL, QUrl(QStringLiteral("https://p.example/a.jpg")));
}

// onMe runs for every pushed value, duplicates included, while meChanged fires only twice: for the
// first record and for the change to none.
TEST_F(EngineTest, UserRecordIsToldOnEveryValue)
{
    engine->start();
    QSignalSpy changed(engine.get(), &BumpEngine::meChanged);
    const Json me = {{"_id", "u1"}, {"username", "ana"}, {"displayName", "Ana"}};
    pushMe(me);
    pushMe(me);
    pushMe(nullptr);
    EXPECT_EQ(take(), l({"me ana", "me ana", "me none"}));
    EXPECT_EQ(changed.count(), 2) << "observers hear of changes only";
    EXPECT_FALSE(engine->me());
}

// An identical second list emits no friendsChanged; connectedChanged fires once, on the first
// list; a's change to focus emits friendsChanged again.
TEST_F(EngineTest, ObservablesNotifyOnlyOnChange)
{
    engine->start();
    QSignalSpy friendsChanged(engine.get(), &BumpEngine::friendsChanged);
    QSignalSpy connectedChanged(engine.get(), &BumpEngine::connectedChanged);
    pushFriends(friendsJson({{"a", "online"}}));
    pushFriends(friendsJson({{"a", "online"}}));
    EXPECT_EQ(friendsChanged.count(), 1);
    EXPECT_EQ(connectedChanged.count(), 1);
    pushFriends(friendsJson({{"a", "focus"}}));
    EXPECT_EQ(friendsChanged.count(), 2);
    EXPECT_EQ(engine->friends().at(0).state, PresenceState::focus);
}

// A failed friends subscription disconnects, keeps the last list and is not reopened; the inbox
// failing or a user record with a numeric id opens nothing new; the next start opens all four
// again, and b1, marked seen before the failure, is not announced again.
TEST_F(EngineTest, FailedFriendsSubscriptionDisconnectsUntilTheNextStart)
{
    startWithFriends(friendsJson({{"a", "online"}}));
    pushInbox(Json::array({inboxJson("b1", "a")}));
    ASSERT_TRUE(backend.fail(QStringLiteral("friends:list"), std::make_exception_ptr(ScriptedError())));
    EXPECT_FALSE(engine->connected());
    EXPECT_EQ(engine->friends().size(), 1u) << "the last list stays";
    EXPECT_FALSE(backend.live(QStringLiteral("friends:list"))) << "not reopened";

    // The others failing, or a list that does not decode, leave what they gave.
    backend.fail(QStringLiteral("bumps:inbox"), std::make_exception_ptr(ScriptedError()));
    backend.push(QStringLiteral("auth:me"), Json{{"_id", 1}});
    EXPECT_EQ(backend.subscriptions().size(), 4u);

    take();
    engine->start();
    EXPECT_EQ(backend.subscriptions().size(), 8u);
    pushFriends(friendsJson({{"a", "online"}}));
    EXPECT_TRUE(engine->connected());
    EXPECT_EQ(take(), l({"friends a"})) << "the kept inbox is still seen";
}

TEST_F(EngineTest, UndecodableFriendsListEndsTheSubscription)
{
    startWithFriends(friendsJson({{"a", "online"}}));
    // "asleep" is no known state, so the whole list fails to decode; the engine disconnects and
    // keeps the previous one-entry list.
    Json list = friendsJson({{"a", "online"}, {"b", "asleep"}});
    pushFriends(list);
    EXPECT_FALSE(engine->connected());
    EXPECT_EQ(engine->friends().size(), 1u);
}

// With two entries for id a, lookups use the first, "First"; a repeated inbox id is announced once
// with that friend, and a repeated sent id gives a single missed event.
TEST_F(EngineTest, RepeatedIdsTakeTheFirstEntry)
{
    engine->start();
    Json list = Json::array({friendJson("a", "online", "First"), friendJson("a", "away", "Second")});
    pushFriends(list);
    ASSERT_TRUE(engine->friendWithId(QStringLiteral("a")));
    EXPECT_EQ(engine->friendWithId(QStringLiteral("a"))->displayName, QStringLiteral("First"));
    EXPECT_FALSE(engine->friendWithId(QStringLiteral("z")));

    std::vector<QString> names;
    // Replacing onIncoming records the display name instead, which tells which of the two a
    // entries was used.
    engine->onIncoming = [&](const Friend &f, int) { names.push_back(f.displayName); };
    pushInbox(Json::array({inboxJson("b1", "a"), inboxJson("b1", "a")}));
    EXPECT_EQ(names, std::vector<QString>{QStringLiteral("First")});
    EXPECT_EQ(storedSeen(), l({"b1"}));

    pushSent(Json::array({sentJson("s", "a", "held"), sentJson("s", "a", "delivered")}));
    pushSent(Json::array({sentJson("s", "a", "expired"), sentJson("s", "a", "expired")}));
    EXPECT_EQ(events.count(QStringLiteral("missed a")), 1);
}
