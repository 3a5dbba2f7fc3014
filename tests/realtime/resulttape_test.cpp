// Query results read into tapes: the frame reader keeps them as tapes only where their plain
// form needs no decoding, their tree is the one the exact path builds, and records decode
// from a tape to the same value, or the same error, as from the tree.
#include "BumpCore/records.h"
#include "app/protocol/jsonreader.h"
#include "app/protocol/messages.h"
#include "refusal.h"

#include <gtest/gtest.h>

#include <variant>

using namespace zelko;
using namespace zelko::protocol;
using zelko::test::refusal;

namespace {

std::string transitionWith(const std::string &value)
{
    return R"({"type":"Transition","startVersion":{"querySet":0,"identity":0,"ts":"AAAAAAAAAAA="},)"
           R"("endVersion":{"querySet":1,"identity":0,"ts":"AQAAAAAAAAA="},)"
           R"("modifications":[{"type":"QueryUpdated","queryId":0,"value":)"
        + value + R"(,"logLines":[]}]})";
}

const JsonDocument &resultOf(const ServerMessage &message)
{
    return std::get<QueryUpdated>(std::get<Transition>(message).modifications.at(0)).value;
}

/// The value, or the error as kind, path and detail.
template<typename T> std::variant<T, std::string> outcome(const std::function<T()> &decode)
{
    try {
        return decode();
    } catch (const DecodingError &e) {
        return std::to_string(int(e.kind())) + " " + e.path().toStdString() + ": "
            + e.detail().toStdString();
    }
}

} // namespace

TEST(ResultTape, HoldsTheTreeTheExactPathBuilds)
{
    struct Case {
        const char *value;
        bool tape; ///< kept as a tape (its plain form needs no decoding)
    };
    const std::vector<Case> cases = {
        { R"([{"id":"a","n":1,"m":-0,"f":2.5,"big":18446744073709551616,"t":true,"z":null}])",
            true },
        { R"({"b":1,"a":{"c":[1,[2,[]],{}]},"b":2})",
            true }, // a repeated key: first place, last value
        { R"({"k\u00e9y":"\ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t","x":"\u0041"})", true },
        { R"({"s\u0074ate":"a","state":"b"})", true }, // escaped keys that repeat once resolved
        { R"("pl\u00e4in ü 😀")", true },
        { R"(12345678901234567890)", true },
        { R"({"$integer":"AQAAAAAAAAA="})", false },
        { R"([{"n":{"$float":"AAAAAAAAAIA="}}])", false },
        { R"({"\u0024bytes":"AQI="})", false },
        { R"({"$not":"special","x":1})", false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const ServerMessage message = parseServerMessage(transitionWith(c.value));
        const JsonDocument &result = resultOf(message);
        EXPECT_EQ(result.tape() != nullptr, c.tape);
        EXPECT_EQ(result.json(), decodeValue(readJson(c.value)));
        // The same message read from a tree says the same.
        EXPECT_EQ(message, decodeServerMessage(readJson(transitionWith(c.value))));
    }
}

TEST(ResultTape, RefusesWhatTheExactPathRefuses)
{
    const std::string deepValue = std::string(64, '[') + "1" + std::string(64, ']');
    const std::string tooDeepValue = std::string(65, '[') + "1" + std::string(65, ']');
    const std::string tooDeepJson = std::string(130, '[') + std::string(130, ']');
    const std::vector<std::pair<std::string, std::string>> cases = {
        { deepValue, "(accepted)" },
        { tooDeepValue, "value nested too deeply" },
        { tooDeepJson, "a frame that is not JSON: nested too deeply" },
        { R"({"a":1,})", "a frame that is not JSON: expected a key" },
        { R"(["\ud800"])", "a frame that is not JSON: lone surrogate" },
        { "[\"\x01\"]", "a frame that is not JSON: control character in a string" },
        { "[\"\xC3\x28\"]", "a frame that is not JSON: invalid UTF-8" },
        { R"(["\x"])", "a frame that is not JSON: unknown escape" },
        { R"([01])", "a frame that is not JSON: expected ',' or ']'" },
        { R"([1e999])", "a frame that is not JSON: number out of range" },
        { R"(tru)", "a frame that is not JSON: unexpected character" },
        { R"({"$integer":"AQ=="})", "Int64 must be exactly eight bytes" },
        { R"({"$set":[]})", "$set is no longer a supported value type" },
    };
    for (const auto &[value, error] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(refusal([&] { parseServerMessage(transitionWith(value)); }), error);
        // The analyzer loses the structured binding inside the lambda and calls it uninitialised.
        // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage)
        EXPECT_EQ(refusal([&] { decodeServerMessage(readJson(transitionWith(value))); }), error);
    }
}

TEST(ResultTape, RecordsDecodeAsFromTheTree)
{
    const char *const friendA
        = R"({"id":"a","username":"ann","displayName":"Ann","photoUrl":"https://x.example/a","state":"online","hasUnackedBump":false})";
    const std::vector<std::string> lists = {
        std::string("[") + friendA + "," + friendA + "]",
        // Fields in another order, optional photo absent or null, a key given twice (one list
        // written on two lines).
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
        R"([{"state":"call","hasUnackedBump":true,"displayName":"B","username":"b","id":"b"},)"
        R"({"id":"c","username":"c","displayName":"C","photoUrl":null,"state":"away","state":"focus","hasUnackedBump":false,"extra":[1,{"id":2}]}])",
        // Escapes in values and keys.
        R"([{"i\u0064":"\u00e9","username":"a\"b","displayName":"\ud83d\ude00","state":"\u0066ocus","hasUnackedBump":false}])",
        R"([{"id":"a","username":"b","displayName":"c","state":"asleep","hasUnackedBump":false}])",
        R"([{"id":"a","username":"b","displayName":"c","state":"away"}])",
        R"([{"id":"a","username":null,"displayName":"c","state":"away","hasUnackedBump":true}])",
        R"([{"id":"a","username":"b","displayName":1,"state":"away","hasUnackedBump":true}])",
        R"([{"id":"a","username":"b","displayName":"c","photoUrl":7,"state":"away","hasUnackedBump":true}])",
        R"([{"id":"a","username":"b","displayName":"c","state":"away","hasUnackedBump":"no"}])",
        R"([{"id":"a","username":"b","displayName":"c","state":5,"hasUnackedBump":false}])",
        R"([3])",
        R"({"id":"a"})",
    };
    for (const auto &list : lists) {
        SCOPED_TRACE(list);
        const ServerMessage message = parseServerMessage(transitionWith(list));
        const JsonDocument &result = resultOf(message);
        ASSERT_TRUE(result.tape());
        const Json tree = readJson(list);
        using Friends = std::vector<FriendRecord>;
        EXPECT_EQ(outcome<Friends>([&] { return decodeJson<Friends>(result); }),
            outcome<Friends>([&] { return decodeJson<Friends>(tree); }));
    }

    // The other records that read tapes.
    const std::string me = R"({"_id":"m","username":"me","displayName":"Me","photoUrl":null})";
    const ServerMessage meMessage = parseServerMessage(transitionWith(me));
    EXPECT_EQ(decodeJson<MeRecord>(resultOf(meMessage)), decodeJson<MeRecord>(readJson(me)));
    const std::string inbox
        = R"([{"id":"1","from":"a","tier":2,"silent":false,"deliveredAt":1700000000000}])";
    const ServerMessage inboxMessage = parseServerMessage(transitionWith(inbox));
    EXPECT_EQ(decodeJson<std::vector<InboxBump>>(resultOf(inboxMessage)),
        decodeJson<std::vector<InboxBump>>(decodeValue(readJson(inbox))));
}

TEST(ResultTape, RepeatedTextsDecodeTheSame)
{
    // Texts are shared from one list to the next: a changed text must still read as itself.
    for (const char *name : { "ann", "bob", "ann", "ann2", "" }) {
        const std::string list = std::string(R"([{"id":")") + name
            + R"(","username":"u","displayName":"d","state":"away","hasUnackedBump":false}])";
        const auto friends = decodeJson<std::vector<FriendRecord>>(
            resultOf(parseServerMessage(transitionWith(list))));
        EXPECT_EQ(friends.at(0).id, QString::fromUtf8(name));
    }
}
