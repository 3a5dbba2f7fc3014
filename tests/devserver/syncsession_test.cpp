// The server side of the real-time protocol, one connection at a time, without sockets.
#include "tests/devserver/fixture.h"

#include "devserver/syncsession.h"
#include "devserver/syncwire.h"
#include "devserver/timestamps.h"

using namespace zelko;
using namespace zelko::test;
using devserver::SyncSession;
namespace SyncWire = devserver::SyncWire;

namespace {

// Each test starts with two fresh users, a and b, and gets helpers that build protocol frames.
// Member initializers run after the DevServerState constructor, so the store already exists when
// addUser is called.
class SyncSessionTest : public DevServerState {
protected:
    // The time stamps read the fixture's virtual clock, so advancing time moves the stamps that
    // sessions report.
    devserver::Timestamps timestamps { time };
    QString a = addUser(QStringLiteral("alice"));
    QString b = addUser(QStringLiteral("bob"));

    std::unique_ptr<SyncSession> session()
    {
        return std::make_unique<SyncSession>(functions, tokens, timestamps);
    }
    static SyncSession::Reply send(SyncSession &s, const Json &message)
    {
        return s.receive(QByteArray::fromStdString(message.dump()));
    }
    // Builds one ModifyQuerySet frame that adds a single query, with the arguments as a
    // one-element array. The new version is always base + 1, so add(1, 1, "bumps:inbox") moves the
    // query set from version 1 to 2.
    static Json add(
        std::uint32_t base, std::uint32_t queryId, const char *path, Json args = Json::object())
    {
        return { { "modifications",
                     { { { "args", { args } }, { "type", "Add" }, { "queryId", queryId },
                         { "udfPath", path } } } },
            { "type", "ModifyQuerySet" }, { "baseVersion", base }, { "newVersion", base + 1 } };
    }
    // Issues a fresh token for user at the current virtual time and wraps it in a User
    // Authenticate frame on identity version base.
    Json authenticate(std::uint32_t base, const QString &user)
    {
        return { { "type", "Authenticate" }, { "baseVersion", base }, { "tokenType", "User" },
            { "value", toJsonString(tokens.issue(user)) } };
    }
    static Json mutation(std::uint32_t requestId, const char *path, Json args = Json::object())
    {
        return { { "args", { args } }, { "type", "Mutation" }, { "requestId", requestId },
            { "udfPath", path } };
    }
    // Turns an encoded time stamp from a reply into a number for comparisons.
    static std::uint64_t ts(const Json &value) { return *SyncWire::decodeU64(value); }
    /// A signed-in session holding `friends:list` as query 0.
    std::unique_ptr<SyncSession> signedIn(const QString &user)
    {
        // After these three frames the query set is at version 1 and the identity at version 1,
        // which is why tests that add more queries use base 1.
        auto s = session();
        send(*s,
            { { "type", "Connect" }, { "sessionId", "x" }, { "connectionCount", 0 },
                { "lastCloseReason", "InitialConnect" }, { "clientTs", 0 } });
        send(*s, authenticate(0, user));
        send(*s, add(0, 0, "friends:list"));
        return s;
    }
};

TEST_F(SyncSessionTest, QueriesAuthenticationAndVersionsFollowTheProtocol)
{
    // Traces the version counters. Adding query 7 moves the query set 0→1, signing in moves the
    // identity 0→1, signing out moves it to 2, and removing the query moves the query set 1→2.
    auto s = session();
    // Connect produces no reply.
    EXPECT_TRUE(send(*s,
        { { "type", "Connect" }, { "sessionId", "0f" }, { "connectionCount", 0 },
            { "lastCloseReason", "InitialConnect" }, { "clientTs", 0 } })
                    .messages.empty());

    auto reply = send(*s, add(0, 7, "auth:me"));
    ASSERT_EQ(reply.messages.size(), 1u);
    const Json first = reply.messages[0];
    EXPECT_EQ(first["type"], "Transition");
    EXPECT_EQ(first["startVersion"]["querySet"], 0);
    EXPECT_EQ(ts(first["startVersion"]["ts"]), 0u);
    EXPECT_EQ(first["endVersion"]["querySet"], 1);
    EXPECT_EQ(first["endVersion"]["identity"], 0);
    ASSERT_EQ(first["modifications"].size(), 1u);
    // While no one is signed in, auth:me yields null with an empty log.
    EXPECT_EQ(first["modifications"][0],
        (Json { { "type", "QueryUpdated" }, { "queryId", 7 }, { "value", nullptr },
            { "logLines", Json::array() } }));

    reply = send(*s, authenticate(0, a));
    ASSERT_EQ(reply.messages.size(), 1u);
    const Json second = reply.messages[0];
    // Each transition starts exactly where the previous one ended, so a client can apply them in
    // sequence.
    EXPECT_EQ(second["startVersion"], first["endVersion"]);
    EXPECT_EQ(second["endVersion"]["identity"], 1);
    // Signing in re-runs the open query under the new identity, which now returns a's id.
    EXPECT_EQ(second["modifications"][0]["value"]["_id"], toJsonString(a));

    // "None" drops the identity again, in the other key order of the JavaScript client.
    reply = s->receive(
        QByteArrayLiteral(R"({"tokenType":"None","type":"Authenticate","baseVersion":1})"));
    ASSERT_EQ(reply.messages.size(), 1u);
    EXPECT_EQ(reply.messages[0]["endVersion"]["identity"], 2);
    EXPECT_TRUE(reply.messages[0]["modifications"][0]["value"].is_null());

    // The query-set base is still 1 because authentication moved only the identity counter.
    reply = send(*s,
        { { "type", "ModifyQuerySet" }, { "baseVersion", 1 }, { "newVersion", 2 },
            { "modifications", { { { "type", "Remove" }, { "queryId", 7 } } } } });
    EXPECT_EQ(reply.messages[0]["modifications"][0],
        (Json { { "type", "QueryRemoved" }, { "queryId", 7 } }));
    EXPECT_EQ(reply.messages[0]["endVersion"]["querySet"], 2);
}

TEST_F(SyncSessionTest, BadTokensAnswerAuthErrorAndClose)
{
    // One token is issued before any advance. The cases share the fixture's clock, so the first
    // case's 901-second advance also applies to the later cases, whose tokens fail for their own
    // reasons.
    const QString token = tokens.issue(a);
    struct Case {
        QString token;
        double advance;
        const char *error;
    } cases[] = {
        { token, 901, "Token expired" },
        { token.left(token.size() - 3) + QStringLiteral("AAA"), 0,
            "Could not verify the identity token signature" },
        { QStringLiteral("not-a-jwt"), 0, "Could not parse the identity token" },
    };
    for (const Case &c : cases) {
        auto s = session();
        time.advanceSeconds(c.advance);
        const auto reply = send(*s,
            { { "type", "Authenticate" }, { "baseVersion", 0 }, { "tokenType", "User" },
                { "value", toJsonString(c.token) } });
        ASSERT_EQ(reply.messages.size(), 1u);
        // Each bad token gets one AuthError that echoes base version 0. The reply asks to close
        // the connection, and no user is set on the session.
        EXPECT_EQ(reply.messages[0],
            (Json { { "type", "AuthError" }, { "error", c.error }, { "baseVersion", 0 },
                { "authUpdateAttempted", true } }));
        EXPECT_TRUE(reply.close);
        EXPECT_FALSE(s->user());
    }
}

TEST_F(SyncSessionTest, AMutationAnswersWithItsTimeStampThenEveryAffectedQueryIsRefreshed)
{
    // Both sessions hold friends:list as query 0. a creates an invitation that b redeems, and each
    // session is refreshed afterwards to see whose queries changed.
    auto sa = signedIn(a);
    auto sb = signedIn(b);
    const Json invite = send(*sa, mutation(0, "invites:create")).messages[0];
    ASSERT_EQ(invite["success"], true) << invite.dump();
    // refresh(true) is the writer's call and yields a transition even when no query changed.
    ASSERT_TRUE(sa->refresh(true)); // the writer's own transition
    EXPECT_FALSE(sb->refresh(false)) << "nothing of B's changed";

    const auto reply
        = send(*sb, mutation(0, "invites:redeem", { { "token", invite["result"]["token"] } }));
    ASSERT_EQ(reply.messages.size(), 1u);
    const Json response = reply.messages[0];
    // wrote reports that the mutation changed stored data, so other sessions have something to
    // refresh against.
    EXPECT_TRUE(reply.wrote);
    EXPECT_EQ(response["type"], "MutationResponse");
    EXPECT_EQ(response["requestId"], 0);
    EXPECT_EQ(response["result"]["ok"], true);
    EXPECT_EQ(response["logLines"], Json::array());

    const auto own = sb->refresh(true);
    ASSERT_TRUE(own);
    // The writer's next transition ends at or after the mutation's time stamp, so the client can
    // tell its write is included.
    EXPECT_GE(ts((*own)["endVersion"]["ts"]), ts(response["ts"]));
    EXPECT_EQ((*own)["modifications"][0]["value"][0]["id"], toJsonString(a));
    const auto other = sa->refresh(false);
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)["modifications"][0]["value"][0]["id"], toJsonString(b));
}

TEST_F(SyncSessionTest, AWriteReRunsOnlyTheQueriesThatReadWhatItChanged)
{
    // Each of three sessions holds friends:list as query 0 and bumps:inbox as query 1. a's bump to
    // b should re-run only b's two queries, not a's and not carol's.
    const QString c = addUser(QStringLiteral("carol"));
    befriend(a, b);
    beat(b, "online");
    auto sa = signedIn(a);
    auto sb = signedIn(b);
    auto sc = signedIn(c);
    for (auto *s : { sa.get(), sb.get(), sc.get() })
        send(*s, add(1, 1, "bumps:inbox"));

    std::vector<std::pair<QString, QString>> runs;
    // Records the name and user of every function run from here on; an absent user is recorded as
    // an empty string.
    functions.observeRuns([&](const QString &name, const std::optional<QString> &user) {
        runs.emplace_back(name, user.value_or(QString()));
    });
    const auto reply = send(*sa,
        mutation(
            0, "bumps:send", { { "to", toJsonString(b) }, { "tier", 1 }, { "localHour", 9 } }));
    ASSERT_EQ(reply.messages[0]["success"], true) << reply.messages[0].dump();
    ASSERT_TRUE(reply.wrote);
    // Runs made by the mutation itself are discarded, so only re-runs caused by the refreshes
    // below are compared.
    runs.clear();

    const auto own = sa->refresh(reply.written, true);
    ASSERT_TRUE(own) << "the writer always gets its transition";
    EXPECT_GE(ts((*own)["endVersion"]["ts"]), ts(reply.messages[0]["ts"]));
    // None of a's queries read what the bump wrote, so a's transition is empty but still sent.
    EXPECT_TRUE((*own)["modifications"].empty());
    const auto other = sb->refresh(reply.written, false);
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)["modifications"].size(), 2u) << "the inbox and the unacknowledged mark";
    // carol's queries read nothing the bump wrote, so her session yields no transition.
    EXPECT_FALSE(sc->refresh(reply.written, false));
    const std::vector<std::pair<QString, QString>> expected { { QStringLiteral("friends:list"), b },
        { QStringLiteral("bumps:inbox"), b } };
    EXPECT_EQ(runs, expected);
    // Removes the observer, whose lambda holds a reference to the local runs vector.
    functions.observeRuns({});
}

TEST_F(SyncSessionTest, AfterThePeriodicStepResultsAreThoseOfTheNewTime)
{
    // Sets up a bump from a to b that is held because b left. Then 601 seconds pass, the periodic
    // step ends the hold, and a's bumps:sent query shows the bump as expired.
    befriend(a, b);
    beat(b, "online");
    beat(a, "online");
    auto sa = signedIn(a);
    send(*sa, add(1, 1, "bumps:sent"));
    send(*sa, mutation(0, "presence:leave", { { "device", "laptop" } }));
    // Consumes the transition from a's leave, so later refreshes carry only new changes.
    sa->refresh(true);
    // b leaves too: a's bump is held; then b's device goes quiet and the hold ends.
    call("presence:leave", { { "device", "laptop" } }, b);
    // Called on the functions directly rather than through a session, so a's session learns of it
    // only by refreshing.
    call("bumps:send", { { "to", toJsonString(b) }, { "tier", 2.0 }, { "localHour", 9.0 } }, a);
    sa->refresh(true);
    time.advanceSeconds(601);
    // step() runs the periodic work and returns what it wrote. refresh uses that to decide which
    // queries to re-run.
    const auto transition = sa->refresh(functions.step(), false);
    ASSERT_TRUE(transition);
    Json values = Json::object();
    // Keys each modification's value by its query id as text, so query 1's value is found under
    // "1".
    for (const Json &mod : (*transition)["modifications"])
        values[std::to_string(mod["queryId"].get<int>())] = mod["value"];
    EXPECT_EQ(values["1"][0]["status"], "expired") << transition->dump();
    // A second step with no time passed changes nothing, so no transition follows.
    EXPECT_FALSE(sa->refresh(functions.step(), false)) << "nothing more changed";
}

TEST_F(SyncSessionTest, TimeAloneChangesResults)
{
    // b sends one heartbeat and then stays silent. After 46 seconds of virtual time, a plain
    // refresh re-runs a's friends:list, which now reports b as away without any write.
    befriend(a, b);
    beat(b, "online");
    auto sa = signedIn(a);
    EXPECT_FALSE(sa->refresh(false));
    time.advanceSeconds(46);
    const auto transition = sa->refresh(false);
    ASSERT_TRUE(transition);
    EXPECT_EQ((*transition)["modifications"][0]["value"][0]["state"], "away");
}

TEST_F(SyncSessionTest, FunctionFailuresAreAnsweredNotFatal)
{
    // This session never sent Connect or signed in. Function failures still come back as ordinary
    // replies, and the connection stays open.
    auto s = session();
    const auto unknown = send(*s, mutation(3, "nope:missing"));
    EXPECT_FALSE(unknown.close);
    EXPECT_EQ(unknown.messages[0]["success"], false);
    EXPECT_EQ(unknown.messages[0]["result"], "Could not find public function for 'nope:missing'");
    EXPECT_FALSE(unknown.messages[0].contains("ts"));
    EXPECT_EQ(send(*s, mutation(4, "invites:create")).messages[0]["result"], "not signed in");
    // Sending friends:list as a mutation fails too.
    EXPECT_EQ(send(*s, mutation(5, "friends:list")).messages[0]["success"], false);

    const auto query = send(*s, add(0, 1, "friends:list"));
    // A failing query is reported inside the transition as QueryFailed, carrying the function's
    // message.
    EXPECT_EQ(query.messages[0]["modifications"][0]["type"], "QueryFailed");
    EXPECT_EQ(query.messages[0]["modifications"][0]["errorMessage"], "not signed in");
    // Event frames are accepted and get no reply.
    EXPECT_EQ(send(*s, { { "type", "Event" }, { "eventType", "x" }, { "event", Json::object() } })
                  .messages.size(),
        0u);
}

TEST_F(SyncSessionTest, JavaScriptClientFormsAreAccepted)
{
    befriend(a, b);
    // The first Connect carries a clientTs far from zero. The empty ModifyQuerySet still yields a
    // Transition and moves the query set to version 1 before sign-in.
    auto s = session();
    // Integers without a fraction, a non-zero clientTs, "journal": null, an empty query set change.
    EXPECT_EQ(
        s->receive(
             R"({"type":"Connect","sessionId":"s","connectionCount":0,"lastCloseReason":"InitialConnect","clientTs":1733000000000})")
            .messages.size(),
        0u);
    EXPECT_EQ(
        s->receive(R"({"type":"ModifyQuerySet","baseVersion":0,"newVersion":1,"modifications":[]})")
            .messages[0]["type"],
        "Transition");
    send(*s, authenticate(0, a));
    // The Add frame carries journal: null, in the form the JavaScript client sends.
    const auto added = s->receive(
        R"({"type":"ModifyQuerySet","baseVersion":1,"newVersion":2,"modifications":[{"type":"Add","queryId":0,"udfPath":"bumps:sent","args":[{}],"journal":null}]})");
    EXPECT_EQ(added.messages[0]["modifications"][0]["type"], "QueryUpdated");
    // Whole numbers and the $integer form both pass as numbers; results carry floats.
    const std::string sendTo = toJsonString(b);
    // localHour arrives in the $integer form and tier as a plain whole number; both are accepted
    // as numbers.
    const auto sent = s->receive(QByteArray::fromStdString(
        R"({"args":[{"localHour":{"$integer":"CQAAAAAAAAA="},"tier":2,"to":")" + sendTo
        + R"("}],"requestId":0,"type":"Mutation","udfPath":"bumps:send"})"));
    ASSERT_EQ(sent.messages[0]["success"], true) << sent.messages[0].dump();
    const auto transition = s->refresh(true);
    // The stored tier comes back as a floating-point value and serializes as 2.0.
    EXPECT_EQ((*transition)["modifications"][0]["value"][0]["tier"].dump(), "2.0");
}

TEST_F(SyncSessionTest, TimeStampsCatchUpWithWhatClientsHaveSeen)
{
    // Virtual now in nanoseconds, the unit the stamps are compared in here; seen lies one hour
    // ahead of it.
    const std::uint64_t now = std::uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.now().time_since_epoch())
            .count());
    const std::uint64_t seen
        = now + 3600'000'000'000ull; // written by a server whose clock ran ahead
    // Each connect opens a new session that reports observed as its maxObservedTimestamp and
    // returns the time stamp of its first transition.
    auto connect = [&](std::uint64_t observed) {
        auto s = session();
        send(*s,
            { { "type", "Connect" }, { "sessionId", "s" }, { "connectionCount", 1 },
                { "lastCloseReason", "x" },
                { "maxObservedTimestamp", SyncWire::encodeU64(observed) }, { "clientTs", 0 } });
        return ts(send(*s, add(0, 0, "auth:me")).messages[0]["endVersion"]["ts"]);
    };
    // A plausible observed stamp is honoured: the reported stamps jump ahead to at least seen.
    EXPECT_GE(connect(seen), seen);
    // Far beyond any clock: ignored, so no client can exhaust the range for the others.
    const std::uint64_t after = connect(std::numeric_limits<std::uint64_t>::max());
    // The maximum value is ignored. The result still stays at or above seen because the earlier
    // connect already moved the stamps forward, and it stays below seen plus one second.
    EXPECT_LT(after, seen + 1000'000'000ull);
    EXPECT_GE(after, seen);
}

TEST_F(SyncSessionTest, MalformedFramesEndTheConnectionWithFatalError)
{
    // Each frame breaks the protocol in one way. Among them are invalid JSON, a non-object, a
    // missing or unknown type, and versions that do not match a fresh session. Others remove a
    // query never added, pass arguments outside an array, use a negative request id, or carry
    // tagged values the session refuses.
    const char *frames[] = {
        "not json",
        "[1,2]",
        R"({"no":"type"})",
        R"({"type":"Bogus"})",
        R"({"type":"ModifyQuerySet","baseVersion":5,"newVersion":6,"modifications":[]})",
        R"({"type":"ModifyQuerySet","baseVersion":0,"newVersion":1,"modifications":[{"type":"Remove","queryId":3}]})",
        R"({"type":"ModifyQuerySet","baseVersion":0,"newVersion":1,"modifications":[{"type":"Add","queryId":1,"udfPath":"auth:me","args":{}}]})",
        R"({"type":"Authenticate","baseVersion":9,"tokenType":"None"})",
        R"({"type":"Mutation","requestId":-1,"udfPath":"invites:create","args":[{}]})",
        R"({"type":"Mutation","requestId":1,"udfPath":"invites:create","args":[{"x":{"$set":[]}}]})",
        R"({"type":"Mutation","requestId":1,"udfPath":"invites:create","args":[{"x":{"$integer":"AQ=="}}]})",
        R"({"type":"Mutation","requestId":1,"udfPath":"invites:create","args":[{"x":{"$float":"AAAAAAAA+D8="}}]})",
        R"({"type":"Connect","maxObservedTimestamp":"AQAAAAAAAA=="})",
    };
    // A fresh session for each frame, so every frame meets the initial versions of 0.
    for (const char *frame : frames) {
        auto s = session();
        const auto reply = s->receive(frame);
        ASSERT_EQ(reply.messages.size(), 1u) << frame;
        EXPECT_EQ(reply.messages[0]["type"], "FatalError") << frame;
        EXPECT_TRUE(reply.messages[0]["error"].is_string());
        EXPECT_TRUE(reply.close) << frame;
    }
    // None of the refused invites:create mutations ran.
    EXPECT_EQ(rows("invites"), 0);
}

TEST_F(SyncSessionTest, DeeplyNestedArgumentsAreRefused)
{
    std::string nested
        = R"({"type":"Mutation","requestId":1,"udfPath":"invites:create","args":[{"x":)";
    // Puts 5000 nested arrays under x, which the session refuses with an error message instead of
    // decoding.
    nested += std::string(5000, '[') + std::string(5000, ']') + "}]}";
    auto s = session();
    const auto reply = s->receive(QByteArray::fromStdString(nested));
    EXPECT_EQ(reply.messages[0]["error"], "value nested too deeply");
}

TEST(SyncWireTest, TimeStampsAreEightLittleEndianBytes)
{
    // The value 1 encodes as eight bytes, lowest first, in base64.
    EXPECT_EQ(SyncWire::encodeU64(1), "AQAAAAAAAAA=");
    EXPECT_EQ(SyncWire::decodeU64("AQAAAAAAAAA="), 1u);
    EXPECT_FALSE(SyncWire::decodeU64("AQAAAAAAAA==")); // 7 bytes
    EXPECT_FALSE(SyncWire::decodeU64("AQAAAAAAAAAA")); // 9 bytes
    // A value that is not a string does not decode.
    EXPECT_FALSE(SyncWire::decodeU64(5));
    const std::uint64_t big = 0x0102030405060708ull;
    EXPECT_EQ(SyncWire::decodeU64(SyncWire::encodeU64(big)), big);
    // The integer 2 goes out as 2.0, and negative zero is sent in the tagged $float form instead
    // of as a plain number.
    EXPECT_EQ(SyncWire::encodeValue(Json { { "n", 2 }, { "z", -0.0 } }).dump(),
        R"({"n":2.0,"z":{"$float":"AAAAAAAAAIA="}})");
}

} // namespace
