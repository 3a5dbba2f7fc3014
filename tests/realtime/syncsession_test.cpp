// The session state machine: messages in, messages out, no socket.
#include "app/protocol/syncsession.h"

#include <gtest/gtest.h>

#include <random>

using namespace zelko;
using namespace zelko::protocol;
using namespace std::chrono_literals;

namespace {

// Drives SyncSession with no socket: server messages go in through receive, failures through
// transportFailed and protocolFailed, and the client messages it queues come out through popNext
// in send order. A typical test subscribes or mutates, drains the queue, then feeds replies.
// Reconnect tests then fail, call restart and connect, and drain again to see the rebuild. Times
// are plain BootTime values passed in, and backoff jitter is a fraction passed in. That lets
// silence checks, close reasons, version numbers and delays be checked against exact values.
const QString friendsList = QStringLiteral("friends:list");

// Pops until popNext yields nothing and serializes each message in the order it was queued. Tests
// compare exact wire texts this way. Draining also empties the queue, so a later drain shows only
// what was queued since.
std::vector<std::string> drain(SyncSession &s)
{
    std::vector<std::string> out;
    while (auto m = s.popNext())
        out.push_back(serializeClientMessage(*m));
    return out;
}

// Used for single messages that are returned rather than queued, such as the Connect from connect.
std::string wire(const ClientMessage &m)
{
    return serializeClientMessage(m);
}

Json args(const char *json)
{
    return Json::parse(json);
}

// Both trailing fields, the clock skew and the server timestamp, are left empty. The modifications
// default to none, which is enough for transitions that only move the version forward.
Transition transition(StateVersion from, StateVersion to, std::vector<StateModification> mods = {})
{
    return Transition { from, to, std::move(mods), std::nullopt, std::nullopt };
}

} // namespace

// Each case assumes checks at 100, 105, 110 s and so on. Example: a last frame at 120 s passes the
// limit just after 150 s, so the check at 150 finds exactly 30 s and the due check is 155. A frame
// at 40 s is already silent at 100 s, yet the due check is 105: the check is always the next tick
// after the time given.
TEST(SyncSession, TheSilenceCheckDueIsTheFirstThatCanFindTheLimitPassed)
{
    // Checks every 5 s from 100 s; the limit is more than 30 s without a frame.
    struct Case {
        int lastFrame;
        int due;
    };
    const std::vector<Case> table = {
        { 100, 135 }, // 130 would find exactly 30 s: not more
        { 101, 135 }, { 120, 155 }, // a frame at 20 s moves the check to 55 s, not 50 s
        { 123, 155 }, { 40, 105 }, // long silent already: the first check finds it
    };
    for (const Case &c : table) {
        SyncSession s;
        s.frameReceived(BootTime(std::chrono::seconds(c.lastFrame)));
        const BootTime due = s.nextSilenceCheck(BootTime(100s));
        EXPECT_EQ(due, BootTime(std::chrono::seconds(c.due))) << c.lastFrame;
        // The due check must see the silence.
        EXPECT_TRUE(s.serverInactive(due)) << c.lastFrame;
        // The check one tick earlier must not see it. The exception is the first tick at 105 s,
        // whose predecessor is the start time itself, already silent for a last frame at 40 s.
        EXPECT_TRUE(due == BootTime(105s) || !s.serverInactive(due - 5s)) << c.lastFrame;
    }
}

TEST(SyncSession, FirstConnectAndCloseReasons)
{
    SyncSession s;
    EXPECT_EQ(wire(s.connect(QStringLiteral("id"), BootTime(0))),
        R"({"type":"Connect","sessionId":"id","connectionCount":0,"lastCloseReason":"InitialConnect","clientTs":0})");

    // A silent server is a transport failure: it counts.
    s.frameReceived(BootTime(10s));
    // A frame at 10 s and a question at 40 s leaves exactly 30 s, which is not more than the
    // limit; one millisecond later it is.
    EXPECT_FALSE(s.serverInactive(BootTime(40s)));
    EXPECT_TRUE(s.serverInactive(BootTime(40s) + 1ms));
    // The second argument is the jitter fraction for the backoff. Only the reason and the count
    // matter here.
    s.transportFailed(closeReason::inactiveServer, 0.5);
    const Connect second = s.connect(QStringLiteral("id2"), BootTime(50s));
    EXPECT_EQ(second.connectionCount, 1u);
    EXPECT_EQ(second.lastCloseReason, QStringLiteral("InactiveServer"));

    // Protocol failures name their cause and leave the count alone.
    SyncSession other;
    // Queues mutation request 0, so the responses below can be judged against it. A
    // MutationResponse for 41 or an ActionResponse for 7 names no live request. An ActionResponse
    // for 0 names a mutation, so it is a type mismatch.
    other.mutate(QStringLiteral("bumps:ack"), Json::object());
    struct Case {
        ServerMessage message;
        const char *reason;
    };
    // The StartVersionMismatch case starts its transition at timestamp 1, while this session has
    // applied none. Every other case carries a message the session refuses as it stands.
    const std::vector<Case> cases = {
        { AuthError { QStringLiteral("bad token"), 2, std::nullopt },
            "AuthError: bad token for identity version Some(2)" },
        { AuthError { QStringLiteral("token expired"), std::nullopt, true },
            "AuthError: token expired for identity version None" },
        { FatalError { QStringLiteral("overloaded") }, "FatalError: overloaded" },
        { TransitionChunk { QStringLiteral("x"), 0, 2, QStringLiteral("t") },
            "Unexpected TransitionChunk message received" },
        { transition(StateVersion { 0, 0, 1 }, StateVersion { 1, 0, 2 }), "StartVersionMismatch" },
        { MutationResponse { 41, true, Json(nullptr), {}, 1, std::nullopt },
            "Invalid request id from server" },
        { ActionResponse { 0, true, Json(nullptr), {}, std::nullopt },
            "Mismatched request type from server" },
        { ActionResponse { 7, true, Json(nullptr), {}, std::nullopt },
            "Invalid request id from server" },
    };
    // One session takes every case in turn, so each protocol failure in a row also shows that the
    // connection count stays at 0.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        const auto received = other.receive(c.message);
        ASSERT_TRUE(received.failure);
        EXPECT_EQ(received.failure->toStdString(), c.reason);
        other.protocolFailed(*received.failure, 0.5);
        const Connect next = other.connect(QStringLiteral("n"), BootTime(0));
        EXPECT_EQ(next.connectionCount, 0u);
        EXPECT_EQ(next.lastCloseReason->toStdString(), c.reason);
    }
    // A Ping is always acceptable, even after all these failures.
    EXPECT_FALSE(other.receive(Ping {}).failure);
}

TEST(SyncSession, SubscribersOfOneQueryShareIt)
{
    SyncSession s;
    // Same function and equal arguments share one query, so this second subscribe queues nothing.
    const auto a = s.subscribe(friendsList, Json::object());
    const auto b = s.subscribe(friendsList, Json::object());
    const auto c = s.subscribe(
        QStringLiteral("users:isUsernameAvailable"), args(R"({"username":"ann","x":1.0})"));
    // Equal arguments in another key order are the same query.
    const auto d = s.subscribe(
        QStringLiteral("users:isUsernameAvailable"), args(R"({"x":1.0,"username":"ann"})"));
    // Only two Add messages, one per distinct query: ids 0 and 1, and query set versions 0 to 1,
    // then 1 to 2.
    EXPECT_EQ(drain(s),
        (std::vector<std::string> {
            R"({"modifications":[{"args":[{}],"type":"Add","queryId":0,"udfPath":"friends:list"}],"type":"ModifyQuerySet","baseVersion":0,"newVersion":1})",
            R"({"modifications":[{"args":[{"username":"ann","x":1.0}],"type":"Add","queryId":1,"udfPath":"users:isUsernameAvailable"}],"type":"ModifyQuerySet","baseVersion":1,"newVersion":2})",
        }));

    // Both subscribers get the result; a late subscriber finds it at once.
    auto received = s.receive(transition({}, StateVersion { 2, 0, 3 },
        { QueryUpdated { 0, args(R"([{"id":"f"}])"), {}, std::nullopt },
            QueryFailed { 1, QStringLiteral("boom"), {}, std::nullopt, Json("data") } }));
    ASSERT_FALSE(received.failure);
    ASSERT_EQ(received.updates.size(), 2u);
    // Subscribers are listed in the order they subscribed.
    EXPECT_EQ(received.updates[0].subscribers, (std::vector<SubscriberId> { a, b }));
    EXPECT_EQ(std::get<JsonDocument>(*received.updates[0].result).json(), args(R"([{"id":"f"}])"));
    EXPECT_EQ(received.updates[1].subscribers, (std::vector<SubscriberId> { c, d }));
    EXPECT_EQ(std::get<FunctionFailure>(*received.updates[1].result),
        (FunctionFailure { QStringLiteral("boom"), Json("data") }));
    // The stored result is available at once, and since the query exists, no Add is queued.
    const auto late = s.subscribe(friendsList, Json::object());
    ASSERT_TRUE(s.latestResult(late));
    EXPECT_TRUE(drain(s).empty());

    // Query 0 still has subscriber b, so nothing is removed yet.
    s.unsubscribe(a);
    s.unsubscribe(late);
    EXPECT_TRUE(drain(s).empty());
    s.unsubscribe(b);
    s.unsubscribe(b); // twice is harmless
    // The last subscriber leaving sends a Remove, bumping the query set version from 2 to 3.
    EXPECT_EQ(drain(s),
        (std::vector<std::string> {
            R"({"modifications":[{"type":"Remove","queryId":0}],"type":"ModifyQuerySet","baseVersion":2,"newVersion":3})" }));
    // Query 1 is still held by c and d.
    EXPECT_EQ(s.queryCount(), 1u);

    // A query removed meanwhile may still be updated by the server: nobody hears of it.
    received = s.receive(transition(StateVersion { 2, 0, 3 }, StateVersion { 3, 0, 4 },
        { QueryUpdated { 0, Json(1.0), {}, std::nullopt } }));
    EXPECT_FALSE(received.failure);
    EXPECT_TRUE(received.updates.empty());
}

TEST(SyncSession, MutationCompletesOnlyOnceATransitionReachesItsTimestamp)
{
    SyncSession s;
    // Gives query 0, so the final transition carries a query update beside the completions.
    s.subscribe(friendsList, Json::object());
    const auto sent
        = s.mutate(QStringLiteral("bumps:send"), args(R"({"to":"u","tier":2.0,"localHour":9.0})"));
    const auto thrown = s.mutate(QStringLiteral("bumps:send"), Json::object());
    const auto plainFailure = s.mutate(QStringLiteral("bumps:send"), Json::object());
    drain(s);

    // A success with ts 5 is held back until the client has seen a transition at ts 5.
    auto r = s.receive(
        MutationResponse { sent, true, args(R"({"outcome":"sent"})"), {}, 5, std::nullopt });
    EXPECT_TRUE(r.completed.empty());
    // A failure that carries error data and a ts is held the same way.
    r = s.receive(MutationResponse { thrown, false, Json("Uncaught"), {}, 5, Json("limit") });
    EXPECT_TRUE(r.completed.empty());
    // A failure without error data changed nothing on the server: it is handed over at once.
    r = s.receive(MutationResponse {
        plainFailure, false, Json("Server error"), {}, std::nullopt, std::nullopt });
    ASSERT_EQ(r.completed.size(), 1u);
    EXPECT_EQ(r.completed[0].requestId, plainFailure);
    EXPECT_EQ(std::get<FunctionFailure>(r.completed[0].result),
        (FunctionFailure { QStringLiteral("Server error"), std::nullopt }));

    // Timestamp 4 is below 5, so both held responses stay waiting.
    r = s.receive(transition({}, StateVersion { 1, 0, 4 }));
    EXPECT_TRUE(r.completed.empty());
    EXPECT_EQ(s.requestCount(), 2u);

    r = s.receive(transition(StateVersion { 1, 0, 4 }, StateVersion { 1, 0, 5 },
        { QueryUpdated { 0, Json::array(), {}, std::nullopt } }));
    // Both are released together once the transition reaches ts 5, in request order.
    ASSERT_EQ(r.completed.size(), 2u);
    EXPECT_EQ(r.completed[0].requestId, sent);
    EXPECT_EQ(std::get<Json>(r.completed[0].result), args(R"({"outcome":"sent"})"));
    EXPECT_EQ(std::get<FunctionFailure>(r.completed[1].result),
        (FunctionFailure { QStringLiteral("Uncaught"), Json("limit") }));
    EXPECT_EQ(r.updates.size(), 1u);
    EXPECT_EQ(s.requestCount(), 0u);
    EXPECT_EQ(s.maxObservedTimestamp(), 5u);
}

TEST(SyncSession, ReconnectRebuildsInOrder)
{
    SyncSession s;
    s.subscribe(friendsList, Json::object());
    // Gets query id 1. Removing it below leaves ids 0 and 2 for the rebuild.
    const auto gone = s.subscribe(QStringLiteral("bumps:sent"), Json::object());
    s.subscribe(QStringLiteral("bumps:inbox"), Json::object());
    s.setAuth(QStringLiteral("old"));
    // These mutations get request ids 0, 1 and 2.
    const auto answered = s.mutate(QStringLiteral("bumps:ack"), args(R"({"n":0.0})"));
    const auto waiting = s.mutate(QStringLiteral("bumps:ack"), args(R"({"n":1.0})"));
    const auto unanswered = s.mutate(QStringLiteral("bumps:ack"), args(R"({"n":2.0})"));
    s.unsubscribe(gone);
    drain(s);

    // Answered at ts 2. The transition reaching ts 3 completes it.
    s.receive(MutationResponse { answered, true, Json(nullptr), {}, 2, std::nullopt });
    s.receive(transition({}, StateVersion { 4, 1, 3 }));
    // Answered at ts 9, which no transition reaches before the failure, so it stays pending with
    // unanswered.
    s.receive(MutationResponse { waiting, true, Json(nullptr), {}, 9, std::nullopt });
    ASSERT_EQ(s.requestCount(), 2u);

    s.transportFailed(QStringLiteral("connection reset"), 0.5);
    s.restart(QStringLiteral("fresh"));
    const Connect connect = s.connect(QStringLiteral("s2"), BootTime(0));
    EXPECT_EQ(connect.connectionCount, 1u);
    EXPECT_EQ(connect.lastCloseReason, QStringLiteral("connection reset"));
    // The value comes from the last transition, 3. The ts 9 of the still-waiting response is not
    // taken.
    EXPECT_EQ(connect.maxObservedTimestamp, 3u);
    // The rebuild order is as follows. First comes the fresh token at identity base 0. Then one
    // ModifyQuerySet re-adds the live queries under their old ids. Then each unfinished mutation
    // is resent with its old request id, including one whose response arrived but whose timestamp
    // was never reached.
    EXPECT_EQ(drain(s),
        (std::vector<std::string> {
            R"({"type":"Authenticate","baseVersion":0,"tokenType":"User","value":"fresh"})",
            R"({"modifications":[{"args":[{}],"type":"Add","queryId":0,"udfPath":"friends:list"},{"args":[{}],"type":"Add","queryId":2,"udfPath":"bumps:inbox"}],"type":"ModifyQuerySet","baseVersion":0,"newVersion":1})",
            R"({"args":[{"n":1.0}],"type":"Mutation","requestId":1,"udfPath":"bumps:ack"})",
            R"({"args":[{"n":2.0}],"type":"Mutation","requestId":2,"udfPath":"bumps:ack"})",
        }));
    EXPECT_EQ(waiting, 1u);
    EXPECT_EQ(unanswered, 2u);

    // The new connection starts from version zero; later changes continue from the rebuild.
    EXPECT_EQ(s.appliedVersion(), StateVersion {});
    // Query set 1 follows the rebuild's ModifyQuerySet, and identity 1 follows its Authenticate.
    // This transition reaches ts 9, which completes mutation 1.
    EXPECT_FALSE(s.receive(transition({}, StateVersion { 1, 1, 9 })).failure);
    // Query numbering continues after 2 instead of restarting.
    s.subscribe(QStringLiteral("auth:me"), Json::object());
    s.clearAuth();
    EXPECT_EQ(drain(s),
        (std::vector<std::string> {
            R"({"modifications":[{"args":[{}],"type":"Add","queryId":3,"udfPath":"auth:me"}],"type":"ModifyQuerySet","baseVersion":1,"newVersion":2})",
            R"({"type":"Authenticate","baseVersion":1,"tokenType":"None"})",
        }));

    // Logged out, or no fresh token: no "Authenticate" on the next connection.
    s.protocolFailed(QStringLiteral("FatalError: x"), 0.5);
    // After clearAuth the token passed here is not sent.
    s.restart(QStringLiteral("ignored"));
    const auto rebuilt = drain(s);
    // Only mutation 2 is resent, because mutation 1 completed when the transition reached ts 9.
    ASSERT_EQ(rebuilt.size(), 2u);
    EXPECT_NE(rebuilt[0].find("ModifyQuerySet"), std::string::npos);
    EXPECT_EQ(rebuilt[1],
        R"({"args":[{"n":2.0}],"type":"Mutation","requestId":2,"udfPath":"bumps:ack"})");
}

TEST(SyncSession, BackoffStaysWithinBoundsAndResets)
{
    // A fixed seed keeps the 200 runs reproducible.
    std::mt19937_64 generator(42);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int run = 0; run < 200; ++run) {
        Backoff backoff(SessionPolicy::backoffInitial, SessionPolicy::backoffMaximum);
        EXPECT_LT(backoff.next(uniform(generator)), 100ms);
        for (int i = 0; i < 40; ++i) {
            const Duration d = backoff.next(uniform(generator));
            EXPECT_GE(d, Duration::zero());
            EXPECT_LE(d, 15s);
        }
    }

    // The ceiling doubles per failure up to 15 s.
    Backoff backoff(100ms, 15s);
    std::vector<Duration> ceilings;
    for (int i = 0; i < 10; ++i)
        ceilings.push_back(backoff.next(1.0));
    EXPECT_EQ(ceilings,
        (std::vector<Duration> {
            100ms, 200ms, 400ms, 800ms, 1600ms, 3200ms, 6400ms, 12800ms, 15s, 15s }));
    // Half of the 15 s ceiling.
    EXPECT_EQ(backoff.next(0.5), 7500ms);
    backoff.reset();
    EXPECT_EQ(backoff.next(1.0), 100ms);

    // The socket backoff starts again once a server message has been read.
    SyncSession s;
    for (int i = 0; i < 5; ++i)
        s.transportFailed(QStringLiteral("refused"), 1.0);
    // Six failures in a row: 100 ms doubled five times.
    EXPECT_EQ(s.transportFailed(QStringLiteral("refused"), 1.0), 3200ms);
    s.receive(Ping {});
    // Any server message counts as proof the socket works and resets this backoff.
    EXPECT_EQ(s.transportFailed(QStringLiteral("refused"), 1.0), 100ms);
    // The protocol backoff is its own and starts again once the server caught up.
    for (int i = 0; i < 3; ++i)
        s.protocolFailed(QStringLiteral("FatalError: x"), 1.0);
    // Starts from 100 ms again, unaffected by the transport failures above: the fourth protocol
    // failure gives 800 ms.
    EXPECT_EQ(s.protocolFailed(QStringLiteral("FatalError: x"), 1.0), 800ms);
    s.restart(std::nullopt);
    drain(s);
    // A transition after the restart counts as the server having caught up.
    s.receive(transition({}, StateVersion { 1, 0, 1 }));
    EXPECT_EQ(s.protocolFailed(QStringLiteral("FatalError: x"), 1.0), 100ms);
}
