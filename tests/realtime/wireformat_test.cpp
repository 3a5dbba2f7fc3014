// The wire format: values and every message, written and read back, against exact texts.
#include "app/protocol/jsonreader.h"
#include "app/protocol/messages.h"
#include "refusal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zelko;
using namespace zelko::protocol;
using zelko::test::refusal;

namespace {

// Checks the wire value encoding both ways, the base64 text of unsigned 64-bit numbers, and every
// client and server message against exact texts including key order. It also checks the refusal
// texts for malformed input, and compares readJson with Json::parse as the reference parser. Each
// table case is written with encodeValue or the message serializers, compared to its expected
// string, then read back with decodeValue or the message parsers. Reading back must give the same
// value or type again. Refusals are caught through refusal and compared by message text.
Json bytes(std::vector<std::uint8_t> b)
{
    return Json::binary(std::move(b));
}

// One value case: a trace label, the value in plain form, and its exact wire text.
struct ValueCase {
    const char *name;
    Json plain;
    const char *wire;
};

} // namespace

TEST(WireValue, EncodesEveryFormAndReadsItBack)
{
    // Inserted z before a, so the expected wire text shows that insertion order, not sorted order,
    // is kept.
    Json object = Json::object();
    object["z"] = 1.0;
    object["a"] = "x";
    // In these cases floats are JSON numbers that keep a fraction even when integral, and 64-bit
    // integers always take the $integer form. Only floats with no JSON number form (negative zero,
    // NaN, the infinities) take the $float form. A dollar key beside other keys is an ordinary
    // object and passes through unchanged.
    const std::vector<ValueCase> cases = {
        { "null", Json(nullptr), "null" },
        { "true", Json(true), "true" },
        { "string", Json("héllo \"q\""), R"("héllo \"q\"")" },
        { "integral float keeps a fraction", Json(2.0), "2.0" },
        { "float", Json(1.5), "1.5" },
        { "negative float", Json(-0.25), "-0.25" },
        { "negative zero", Json(-0.0), R"({"$float":"AAAAAAAAAIA="})" },
        { "NaN", Json(std::numeric_limits<double>::quiet_NaN()), R"({"$float":"AAAAAAAA+H8="})" },
        { "infinity", Json(std::numeric_limits<double>::infinity()),
            R"({"$float":"AAAAAAAA8H8="})" },
        { "minus infinity", Json(-std::numeric_limits<double>::infinity()),
            R"({"$float":"AAAAAAAA8P8="})" },
        { "integer", Json(std::int64_t(1)), R"({"$integer":"AQAAAAAAAAA="})" },
        { "negative integer", Json(std::int64_t(-1)), R"({"$integer":"//////////8="})" },
        { "bytes", bytes({ 1, 2, 3 }), R"({"$bytes":"AQID"})" },
        { "empty bytes", bytes({}), R"({"$bytes":""})" },
        { "array", Json::array({ Json(1.0), Json(nullptr), Json(std::int64_t(2)) }),
            R"([1.0,null,{"$integer":"AgAAAAAAAAA="}])" },
        { "object keeps key order", object, R"({"z":1.0,"a":"x"})" },
        { "object with a dollar key among others", Json::parse(R"({"$set":1.0,"b":2.0})"),
            R"({"$set":1.0,"b":2.0})" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodeValue(c.plain).dump(), c.wire);
        const Json read = decodeValue(Json::parse(c.wire));
        // The type check keeps an integer from reading back as a float of the same value, or bytes
        // from reading back as text.
        EXPECT_EQ(read.type(), c.plain.type());
        // NaN is unequal to itself: compare the written forms again.
        EXPECT_EQ(encodeValue(read).dump(), c.wire);
    }
}

TEST(WireValue, ReadsEveryJsonNumberAsAFloat)
{
    // Even integer-looking text, including one above the signed 64-bit range, is read as a float,
    // since only $integer marks an integer.
    for (const char *text : { "2", "-7", "1e3", "2.5E-1", "18446744073709551615" }) {
        SCOPED_TRACE(text);
        const Json read = decodeValue(Json::parse(text));
        EXPECT_TRUE(read.is_number_float());
        EXPECT_DOUBLE_EQ(read.get<double>(), std::stod(text));
    }
    const Json nested = decodeValue(Json::parse(R"({"a":[3,{"b":4}]})"));
    EXPECT_TRUE(nested["a"][0].is_number_float());
    EXPECT_TRUE(nested["a"][1]["b"].is_number_float());
}

TEST(WireValue, RefusesWhatBreaksTheEncoding)
{
    struct Case {
        const char *wire;
        const char *error;
    };
    // The base64 forms must hold exactly eight bytes. $float is refused for values that have a
    // JSON number form, such as 1.5 and 0. The retired $set and $map forms are refused even when
    // nested inside arrays and objects.
    const std::vector<Case> cases = {
        { R"({"$integer":"AQAAAAAAAA=="})", "Int64 must be exactly eight bytes" },
        { R"({"$integer":"AQAAAAAAAAAA"})", "Int64 must be exactly eight bytes" },
        { R"({"$float":"AAAAAAAA"})", "Float64 must be exactly eight bytes" },
        { R"({"$float":"AAAAAAAA+D8="})", "Float64 1.5 should be encoded as a number" },
        { R"({"$float":"AAAAAAAAAAA="})", "Float64 0 should be encoded as a number" },
        { R"({"$set":[]})", "$set is no longer a supported value type" },
        { R"({"$map":[]})", "$map is no longer a supported value type" },
        { R"([{"x":{"$map":[]}}])", "$map is no longer a supported value type" },
        { R"({"$integer":"not base64!!"})", "$integer must hold base64 text" },
        { R"({"$bytes":5})", "$bytes must hold base64 text" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(refusal([&] { decodeValue(Json::parse(c.wire)); }), c.error);
    }

    // Two hundred levels are refused by decodeValue even though Json::parse has already built
    // them.
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += '[';
    for (int i = 0; i < 200; ++i)
        deep += ']';
    EXPECT_EQ(refusal([&] { decodeValue(Json::parse(deep)); }), "value nested too deeply");
    // Unsigned 64-bit values above the signed range have no $integer form.
    EXPECT_EQ(refusal([] { encodeValue(Json(std::numeric_limits<std::uint64_t>::max())); }),
        "integer out of the signed 64-bit range");
}

TEST(WireValue, UnsignedSixtyFourBitText)
{
    EXPECT_EQ(encodeU64(1), "AQAAAAAAAAA="); // eleven characters and one "="
    EXPECT_EQ(decodeU64("AQAAAAAAAAA="), 1u);
    EXPECT_EQ(decodeU64(encodeU64(0x0123456789abcdefULL)), 0x0123456789abcdefULL);
    // Eight bytes always make twelve base64 characters.
    EXPECT_EQ(encodeU64(0).size(), 12u);

    // Refused here are a short payload, an extra character, empty text, missing padding, and a
    // character outside base64.
    for (const char *bad : { "AQAAAAAAAA==", "AQAAAAAAAAAA", "", "AQAAAAAAAAA", "AQAAAAAA AA=" }) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(refusal([&] { decodeU64(bad); }), "u64 must be 8 bytes");
    }

    // Timestamps are limited to the signed 64-bit range, so the largest signed value passes and
    // one more is refused with its decimal value in the text.
    const auto biggest = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(decodeTimestamp(encodeU64(biggest)), biggest);
    EXPECT_EQ(refusal([&] { decodeTimestamp(encodeU64(biggest + 1)); }),
        "ts 9223372036854775808 too large");
}

namespace {

// Either kind of message with its exact wire text. The variant picks which serializer and parser
// the round trip uses.
struct MessageCase {
    const char *name;
    std::variant<ClientMessage, ServerMessage> message;
    const char *wire;
};

// Built in insertion order to, tier, localHour, which the Mutation case expects unchanged. The
// numbers are floats and so print with a fraction.
Json sendArgs()
{
    Json args = Json::object();
    args["to"] = "u1";
    args["tier"] = 2.0;
    args["localHour"] = 13.0;
    return args;
}

// Optional fields left empty are omitted from the text: Connect without reason or timestamp,
// Authenticate None without value, and the bare AuthError. Key order differs by message, for
// example args first in client requests and type first in server messages, so each text is exact.
// A maxObservedTimestamp is written as u64 base64 text. The Transition's errorData shows that
// values inside messages use the wire value encoding.
std::vector<MessageCase> messageCases()
{
    using T = Authenticate::TokenType;
    Json adminActingAs = Json::object();
    adminActingAs["subject"] = "s";
    return {
        { "first Connect",
            ClientMessage(Connect { QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"), 0,
                QStringLiteral("InitialConnect"), std::nullopt, 0 }),
            R"({"type":"Connect","sessionId":"0f8fad5b-d9cb-469f-a165-70867728950e","connectionCount":0,"lastCloseReason":"InitialConnect","clientTs":0})" },
        { "Connect with a timestamp",
            ClientMessage(
                Connect { QStringLiteral("s"), 3, QStringLiteral("InactiveServer"), 1, 0 }),
            R"({"type":"Connect","sessionId":"s","connectionCount":3,"lastCloseReason":"InactiveServer","maxObservedTimestamp":"AQAAAAAAAAA=","clientTs":0})" },
        { "Connect without a close reason",
            ClientMessage(Connect { QStringLiteral("s"), 0, std::nullopt, std::nullopt, 0 }),
            R"({"type":"Connect","sessionId":"s","connectionCount":0,"clientTs":0})" },
        { "ModifyQuerySet",
            ClientMessage(ModifyQuerySet { 4, 5,
                { QueryAdd { 7, QStringLiteral("friends:list"), Json::object(), std::nullopt,
                      std::nullopt },
                    QueryRemove { 2 } } }),
            R"({"modifications":[{"args":[{}],"type":"Add","queryId":7,"udfPath":"friends:list"},{"type":"Remove","queryId":2}],"type":"ModifyQuerySet","baseVersion":4,"newVersion":5})" },
        { "Add with journal and component",
            ClientMessage(ModifyQuerySet { 0, 1,
                { QueryAdd { 0, QStringLiteral("a:b"), Json::object(), QStringLiteral("j"),
                    QStringLiteral("c") } } }),
            R"({"modifications":[{"args":[{}],"type":"Add","queryId":0,"udfPath":"a:b","journal":"j","componentPath":"c"}],"type":"ModifyQuerySet","baseVersion":0,"newVersion":1})" },
        { "Mutation",
            ClientMessage(Mutation { 9, QStringLiteral("bumps:send"), sendArgs(), std::nullopt }),
            R"({"args":[{"to":"u1","tier":2.0,"localHour":13.0}],"type":"Mutation","requestId":9,"udfPath":"bumps:send"})" },
        { "Action",
            ClientMessage(Action { 1, QStringLiteral("a:b"), Json::object(), QStringLiteral("c") }),
            R"({"args":[{}],"type":"Action","requestId":1,"udfPath":"a:b","componentPath":"c"})" },
        { "Authenticate User",
            ClientMessage(Authenticate { 0, T::user, QStringLiteral("jwt"), std::nullopt }),
            R"({"type":"Authenticate","baseVersion":0,"tokenType":"User","value":"jwt"})" },
        { "Authenticate None",
            ClientMessage(Authenticate { 2, T::none, std::nullopt, std::nullopt }),
            R"({"type":"Authenticate","baseVersion":2,"tokenType":"None"})" },
        { "Authenticate Admin",
            ClientMessage(Authenticate { 1, T::admin, QStringLiteral("k"), adminActingAs }),
            R"({"type":"Authenticate","baseVersion":1,"tokenType":"Admin","value":"k","acting_as":{"subject":"s"}})" },
        { "Event", ClientMessage(Event { QStringLiteral("e"), Json::parse(R"({"x":1})") }),
            R"({"type":"Event","eventType":"e","event":{"x":1}})" },

        { "Transition",
            ServerMessage(Transition { StateVersion { 0, 0, 0 }, StateVersion { 1, 1, 5 },
                { QueryUpdated { 0, Json::parse(R"([{"id":"a","n":1.0}])"),
                      { QStringLiteral("log") }, std::nullopt },
                    QueryFailed {
                        1, QStringLiteral("boom"), {}, QStringLiteral("j"), Json(std::int64_t(3)) },
                    QueryRemoved { 2 } },
                -4, 1700000000000 }),
            R"({"type":"Transition","startVersion":{"querySet":0,"identity":0,"ts":"AAAAAAAAAAA="},"endVersion":{"querySet":1,"identity":1,"ts":"BQAAAAAAAAA="},"modifications":[{"type":"QueryUpdated","queryId":0,"value":[{"id":"a","n":1.0}],"logLines":["log"]},{"type":"QueryFailed","queryId":1,"errorMessage":"boom","logLines":[],"journal":"j","errorData":{"$integer":"AwAAAAAAAAA="}},{"type":"QueryRemoved","queryId":2}],"clientClockSkew":-4,"serverTs":1700000000000})" },
        { "MutationResponse success",
            ServerMessage(MutationResponse { 9, true, Json(nullptr), {}, 5, std::nullopt }),
            R"({"type":"MutationResponse","requestId":9,"success":true,"result":null,"logLines":[],"ts":"BQAAAAAAAAA="})" },
        { "MutationResponse failure",
            ServerMessage(MutationResponse { 1, false, Json("nope"), { QStringLiteral("l") },
                std::nullopt, Json::parse(R"({"code":"X"})") }),
            R"({"type":"MutationResponse","requestId":1,"success":false,"result":"nope","logLines":["l"],"errorData":{"code":"X"}})" },
        { "ActionResponse", ServerMessage(ActionResponse { 2, true, Json(1.0), {}, std::nullopt }),
            R"({"type":"ActionResponse","requestId":2,"success":true,"result":1.0,"logLines":[]})" },
        { "AuthError", ServerMessage(AuthError { QStringLiteral("bad token"), 2, false }),
            R"({"type":"AuthError","error":"bad token","baseVersion":2,"authUpdateAttempted":false})" },
        { "AuthError bare",
            ServerMessage(AuthError { QStringLiteral("x"), std::nullopt, std::nullopt }),
            R"({"type":"AuthError","error":"x"})" },
        { "FatalError", ServerMessage(FatalError { QStringLiteral("down") }),
            R"({"type":"FatalError","error":"down"})" },
        { "TransitionChunk",
            ServerMessage(TransitionChunk { QStringLiteral("{"), 0, 2, QStringLiteral("t") }),
            R"({"type":"TransitionChunk","chunk":"{","partNumber":0,"totalParts":2,"transitionId":"t"})" },
        { "Ping", ServerMessage(Ping {}), R"({"type":"Ping"})" },
    };
}

} // namespace

TEST(WireMessage, RoundTripsEveryKindWithExactKeyOrder)
{
    for (const auto &c : messageCases()) {
        SCOPED_TRACE(c.name);
        // Picks the client or server path by which alternative the case holds.
        if (const auto *client = std::get_if<ClientMessage>(&c.message)) {
            EXPECT_EQ(serializeClientMessage(*client), c.wire);
            // Parsing the exact text must give back an equal message, not just serialize the same
            // way.
            EXPECT_TRUE(parseClientMessage(c.wire) == *client);
        } else {
            const auto &server = std::get<ServerMessage>(c.message);
            EXPECT_EQ(serializeServerMessage(server), c.wire);
            EXPECT_TRUE(parseServerMessage(c.wire) == server);
        }
    }
}

TEST(WireMessage, ReadsServerMessagesStrictly)
{
    // Optional keys may be null; keys nobody knows are ignored.
    const auto lenient = parseServerMessage(
        R"({"type":"MutationResponse","requestId":1,"success":true,"result":{"$integer":"AQAAAAAAAAA="},"logLines":[],"ts":null,"errorData":null,"future":[1]})");
    const auto &response = std::get<MutationResponse>(lenient);
    EXPECT_FALSE(response.ts);
    EXPECT_FALSE(response.errorData);
    EXPECT_EQ(response.result, Json(std::int64_t(1)));
    EXPECT_TRUE(
        std::holds_alternative<Ping>(parseServerMessage(R"({"type":"Ping","extra":true})")));

    struct Case {
        const char *frame;
        const char *error;
    };
    // Each refusal names the message and key at fault. A requestId must be an integral JSON number
    // within unsigned 32 bits, so text, -1, 2 to the 32nd and 1.0 are all refused. A bad ts length
    // is reported by the u64 reader itself, and a refused nested value keeps the value decoder's
    // text.
    const std::vector<Case> cases = {
        { "not json", "a frame that is not JSON: unexpected character" },
        { "[1]", "a message must be an object" },
        { R"({"kind":"Ping"})", "a message must name its type" },
        { R"({"type":"Pong"})", "unknown server message type Pong" },
        { R"({"type":"MutationResponse","requestId":1,"success":true,"result":null})",
            "MutationResponse lacks the key logLines" },
        { R"({"type":"MutationResponse","requestId":1,"success":true,"logLines":[]})",
            "MutationResponse lacks the key result" },
        { R"({"type":"MutationResponse","requestId":"1","success":true,"result":null,"logLines":[]})",
            "MutationResponse requestId must be an unsigned 32-bit integer" },
        { R"({"type":"MutationResponse","requestId":-1,"success":true,"result":null,"logLines":[]})",
            "MutationResponse requestId must be an unsigned 32-bit integer" },
        { R"({"type":"MutationResponse","requestId":4294967296,"success":true,"result":null,"logLines":[]})",
            "MutationResponse requestId must be an unsigned 32-bit integer" },
        { R"({"type":"MutationResponse","requestId":1.0,"success":true,"result":null,"logLines":[]})",
            "MutationResponse requestId must be an unsigned 32-bit integer" },
        { R"({"type":"MutationResponse","requestId":1,"success":1,"result":null,"logLines":[]})",
            "MutationResponse success must be a Boolean" },
        { R"({"type":"MutationResponse","requestId":1,"success":true,"result":null,"logLines":[3]})",
            "MutationResponse logLines must be a text" },
        { R"({"type":"MutationResponse","requestId":1,"success":true,"result":null,"logLines":[],"ts":"AQ=="})",
            "u64 must be 8 bytes" },
        { R"({"type":"Transition","startVersion":{"querySet":0,"identity":0},"endVersion":{"querySet":0,"identity":0,"ts":"AAAAAAAAAAA="},"modifications":[]})",
            "startVersion lacks the key ts" },
        { R"({"type":"Transition","startVersion":{"querySet":0,"identity":0,"ts":"AAAAAAAAAAA="},"endVersion":{"querySet":0,"identity":0,"ts":"AAAAAAAAAAA="},"modifications":[{"type":"QueryMoved","queryId":1}]})",
            "unknown state modification QueryMoved" },
        { R"({"type":"Transition","startVersion":{"querySet":0,"identity":0,"ts":"AAAAAAAAAAA="},"endVersion":{"querySet":0,"identity":0,"ts":"AAAAAAAAAAA="},"modifications":[{"type":"QueryUpdated","queryId":1,"value":{"$set":[]},"logLines":[]}]})",
            "$set is no longer a supported value type" },
        { R"({"type":"Transition","startVersion":{"querySet":0,"identity":0,"ts":"AAAAAAAAAAA="},"endVersion":{"querySet":0,"identity":0,"ts":"AAAAAAAAAAA="},"modifications":{}})",
            "Transition modifications must be a list" },
        { R"({"type":"AuthError","error":null})", "AuthError error must be a text" },
        { R"({"type":"Transition","startVersion":{"querySet":0,"identity":0,"ts":"AAAAAAAAAAA="},"endVersion":{"querySet":0,"identity":0,"ts":"AAAAAAAAAAA="},"modifications":[],"serverTs":"x"})",
            "Transition serverTs must be an integer" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(refusal([&] { parseServerMessage(c.frame); }), c.error);
    }
}

TEST(WireMessage, ReadsClientMessagesStrictly)
{
    // A client Mutation needs exactly one argument object inside its list.
    EXPECT_EQ(refusal([] {
        parseClientMessage(R"({"type":"Mutation","args":[],"requestId":0,"udfPath":"a:b"})");
    }),
        "Mutation args must be a list holding one object");
    EXPECT_EQ(refusal([] {
        parseClientMessage(R"({"type":"Authenticate","baseVersion":0,"tokenType":"User"})");
    }),
        "Authenticate lacks the key value");
    // Server-only types are unknown to the client parser.
    EXPECT_EQ(refusal([] { parseClientMessage(R"({"type":"Transition"})"); }),
        "unknown client message type Transition");
    // Arguments arrive in the plain form: numbers as floats, "$integer" as an integer.
    const auto mutation = std::get<Mutation>(parseClientMessage(
        R"({"args":[{"tier":2,"n":{"$integer":"AQAAAAAAAAA="}}],"type":"Mutation","requestId":0,"udfPath":"a:b"})"));
    EXPECT_TRUE(mutation.args["tier"].is_number_float());
    EXPECT_EQ(mutation.args["n"], Json(std::int64_t(1)));
}

TEST(FrameReader, AgreesWithTheReferenceParser)
{
    // The list covers the limits of unsigned and signed 64-bit numbers, exponents beyond the
    // double range, a repeated key, escapes, multi-byte UTF-8, surrogate and overlong encodings,
    // and many truncated or malformed texts. The two parsers must agree on all of them.
    const std::vector<std::string> texts = {
        "{}",
        "[]",
        " 1 ",
        "-0",
        "0",
        "1.5e3",
        "1E+2",
        "-2.5E-3",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "1e400",
        "-1e400",
        "1e-400",
        "true",
        "false",
        "null",
        R"("\u00e9\ud83d\ude00")",
        R"("\/\b\f\n\r\t\"\\")",
        "\"h\xc3\xa9llo \xf0\x9f\x98\x80\"",
        "\t[\n1 ,\r2]",
        R"({"a":1,"b":[true,{"c":null}],"a":2})",
        R"({"z":{},"y":[[]]})",
        // refused by both
        R"("\ud800")",
        R"("\udc00x")",
        "\"\xc3\x28\"",
        "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xc0\xaf\"",
        "\"\x01\"",
        "[1,]",
        "{\"a\":1,}",
        "01",
        "1.",
        ".5",
        "-",
        "+1",
        "tru",
        "nul",
        "[1 2]",
        "{\"a\" 1}",
        "\"abc",
        "",
        " ",
        "[",
        "{\"a\":",
        R"("\x")",
        R"("\u12")",
        "1 2",
        "{1:2}",
        "[-]",
        "1e",
        "1e+",
        "NaN",
    };
    for (const auto &text : texts) {
        SCOPED_TRACE(text);
        // With exceptions off, a refused text comes back as a discarded value instead of throwing.
        const Json reference = Json::parse(text, nullptr, /*allow_exceptions=*/false);
        std::optional<Json> mine;
        try {
            // Only ProtocolError counts as a refusal. Any other exception escapes and fails the
            // test.
            mine = readJson(text);
        } catch (const ProtocolError &) {
        }
        // Both must accept, or both must refuse.
        ASSERT_EQ(mine.has_value(), !reference.is_discarded());
        if (mine) {
            // Equality alone compares numbers across types, so the dump and type checks also catch
            // an integer read where the reference has a float, or a signed number where it has an
            // unsigned one.
            EXPECT_EQ(*mine, reference);
            EXPECT_EQ(mine->dump(), reference.dump());
            EXPECT_EQ(mine->type(), reference.type());
        }
    }

    // Deeper than any frame needs: refused instead of exhausting the stack.
    EXPECT_EQ(refusal([] { readJson(std::string(100000, '[')); }),
        "a frame that is not JSON: nested too deeply");
}
