/*
 * Converts each real-time protocol message between its struct and a JSON tree, in both directions.
 * Encoding visits the message variant, calls the `encode` overload for the active struct, and
 * writes keys in a fixed order, leaving absent optionals out. Decoding reads the `type` key with
 * `typeOf`, then wraps the object in `Fields`, which checks and converts one key at a time and
 * throws a `ProtocolError` that names the message. Decoded values are moved out of the tree, so a
 * decoder consumes the tree it is given. `parseServerMessage` reads query results into tapes, and
 * `resultValue` hands a tape over without ever building its tree when the value is already plain.
 */
#include "app/protocol/messages.h"

#include "app/protocol/jsonreader.h"

#include <limits>

namespace zelko::protocol {

namespace {

// `QString::toStdString` yields UTF-8, which is the form `qstr` reads back.
std::string str(const QString &s)
{
    return s.toStdString();
}

// The explicit length makes the conversion take every byte of `s`, embedded NUL bytes included,
// instead of stopping at the first NUL.
QString qstr(const std::string &s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

/// Reads the keys of one message object by the protocol's rules and names the message in
/// every refusal.
class Fields {
public:
    // Holds a reference to the object and a view of the name without owning either, so both must
    // outlive the `Fields`; the string literals passed everywhere here do. A non-object is refused
    // here, so every later `find` runs on an object.
    Fields(Json &object, std::string_view what) : m_object(object), m_what(what)
    {
        if (!object.is_object())
            fail("must be an object");
    }

    [[noreturn]] void fail(const std::string &why) const
    {
        // The message name comes first, so a missing key gives a message such as "Add lacks the
        // key queryId".
        throw ProtocolError(std::string(m_what) + " " + why);
    }

    /// A key that must be present; any value, null included.
    Json &present(const char *key)
    {
        auto it = m_object.find(key);
        if (it == m_object.end())
            fail(std::string("lacks the key ") + key);
        return *it;
    }
    /// A key that may be absent or null: none then.
    Json *optional(const char *key)
    {
        auto it = m_object.find(key);
        // A key that is explicitly null is treated as absent, so `"journal": null` and a missing
        // `journal` both yield `nullopt`.
        if (it == m_object.end() || it->is_null())
            return nullptr;
        return &*it;
    }

    // A key that is present but null is refused here as "must be a text"; only the `optional…`
    // readers accept null.
    QString string(const char *key) { return asString(present(key), key); }
    std::optional<QString> optionalString(const char *key)
    {
        Json *value = optional(key);
        return value ? std::optional(asString(*value, key)) : std::nullopt;
    }

    std::uint32_t u32(const char *key) { return asU32(present(key), key); }
    std::optional<std::uint32_t> optionalU32(const char *key)
    {
        Json *value = optional(key);
        return value ? std::optional(asU32(*value, key)) : std::nullopt;
    }

    std::int64_t i64(const char *key) { return asI64(present(key), key); }
    std::optional<std::int64_t> optionalI64(const char *key)
    {
        Json *value = optional(key);
        return value ? std::optional(asI64(*value, key)) : std::nullopt;
    }

    bool boolean(const char *key)
    {
        Json &value = present(key);
        if (!value.is_boolean())
            fail(std::string(key) + " must be a Boolean");
        return value.get<bool>();
    }
    std::optional<bool> optionalBoolean(const char *key)
    {
        Json *value = optional(key);
        if (!value)
            return std::nullopt;
        if (!value->is_boolean())
            fail(std::string(key) + " must be a Boolean");
        return value->get<bool>();
    }

    Timestamp timestamp(const char *key) { return asTimestamp(present(key), key); }
    std::optional<Timestamp> optionalTimestamp(const char *key)
    {
        Json *value = optional(key);
        return value ? std::optional(asTimestamp(*value, key)) : std::nullopt;
    }

    // An element that is not a string fails the whole list, and the error names the list's key but
    // not the element's index.
    std::vector<QString> strings(const char *key)
    {
        Json &value = present(key);
        if (!value.is_array())
            fail(std::string(key) + " must be a list of texts");
        std::vector<QString> out;
        out.reserve(value.size());
        for (const auto &element : value)
            out.push_back(asString(element, key));
        return out;
    }

    /// An encoded value, moved out and decoded.
    Json value(const char *key) { return decodeValue(std::move(present(key))); }
    // The decoded value is moved out of the tree, leaving the key holding a moved-from value, so a
    // second read of the same key would not see the original.
    std::optional<Json> optionalValue(const char *key)
    {
        Json *value = optional(key);
        return value ? std::optional(decodeValue(std::move(*value))) : std::nullopt;
    }

    /// Function arguments: a list holding exactly one object.
    Json args()
    {
        // For example `[{"a":1}]` is accepted, while `[]`, `[{},{}]` and `[1]` are all refused.
        // The object is moved out and decoded into the plain form.
        Json &list = present("args");
        if (!list.is_array() || list.size() != 1 || !list[0].is_object())
            fail("args must be a list holding one object");
        return decodeValue(std::move(list[0]));
    }

private:
    QString asString(const Json &value, const char *key) const
    {
        if (!value.is_string())
            fail(std::string(key) + " must be a text");
        return qstr(value.get_ref<const std::string &>());
    }
    // Only unsigned integers pass. A negative integer or a float such as `1.0` is refused even
    // when its value would fit, and 4294967296 fails the range check.
    std::uint32_t asU32(const Json &value, const char *key) const
    {
        if (!value.is_number_unsigned()
            || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
            fail(std::string(key) + " must be an unsigned 32-bit integer");
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    }
    std::int64_t asI64(const Json &value, const char *key) const
    {
        // This check comes first so that 9223372036854775808, which fits only as unsigned, gets
        // the 64-bit message. The integer check after it admits both signed and in-range unsigned
        // values and refuses floats.
        if (value.is_number_unsigned()
            && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            fail(std::string(key) + " must be a 64-bit integer");
        if (!value.is_number_integer())
            fail(std::string(key) + " must be an integer");
        return value.get<std::int64_t>();
    }
    Timestamp asTimestamp(const Json &value, const char *key) const
    {
        // Only the JSON type is checked here; whether the text itself is a valid timestamp is left
        // to `decodeTimestamp`.
        if (!value.is_string())
            fail(std::string(key) + " must be a text");
        return decodeTimestamp(value.get_ref<const std::string &>());
    }

    Json &m_object;
    std::string_view m_what;
};

// Writes the arguments as a list holding a single encoded object, the same shape that
// `Fields::args` requires when reading.
Json argsList(const Json &args)
{
    Json list = Json::array();
    list.push_back(encodeValue(args));
    return list;
}

// Runs before a `Fields` is built, because the message's name is not known yet; its errors
// therefore name no message.
std::string typeOf(const Json &message)
{
    if (!message.is_object())
        throw ProtocolError(std::string("a message must be an object"));
    auto it = message.find("type");
    if (it == message.end() || !it->is_string())
        throw ProtocolError(std::string("a message must name its type"));
    return it->get<std::string>();
}

Json parseFrame(std::string_view frame)
{
    // Uses the strict reader without skimming, so every value becomes part of the tree.
    return readJson(frame);
}

// ---- client messages ----------------------------------------------------------------------

Json encode(const Connect &m)
{
    // The optional keys are written only when set. `clientTs` is written as a plain JSON number,
    // while `maxObservedTimestamp` goes through `encodeU64` and is read back by
    // `Fields::timestamp`.
    Json j = Json::object();
    j["type"] = "Connect";
    j["sessionId"] = str(m.sessionId);
    j["connectionCount"] = m.connectionCount;
    if (m.lastCloseReason)
        j["lastCloseReason"] = str(*m.lastCloseReason);
    if (m.maxObservedTimestamp)
        j["maxObservedTimestamp"] = encodeU64(*m.maxObservedTimestamp);
    j["clientTs"] = m.clientTs;
    return j;
}

Json encode(const ModifyQuerySet &m)
{
    Json modifications = Json::array();
    // Each modification becomes its own object, in order. `args` is assigned before `type`, so it
    // comes first in the written object.
    for (const auto &modification : m.modifications) {
        Json item = Json::object();
        if (const auto *add = std::get_if<QueryAdd>(&modification)) {
            item["args"] = argsList(add->args);
            item["type"] = "Add";
            item["queryId"] = add->queryId;
            item["udfPath"] = str(add->udfPath);
            if (add->journal)
                item["journal"] = str(*add->journal);
            if (add->componentPath)
                item["componentPath"] = str(*add->componentPath);
        } else {
            // The variant has only two alternatives, so anything that is not an add is a
            // `QueryRemove` and carries nothing but its id.
            item["type"] = "Remove";
            item["queryId"] = std::get<QueryRemove>(modification).queryId;
        }
        modifications.push_back(std::move(item));
    }
    Json j = Json::object();
    j["modifications"] = std::move(modifications);
    j["type"] = "ModifyQuerySet";
    j["baseVersion"] = m.baseVersion;
    j["newVersion"] = m.newVersion;
    return j;
}

// Shared by `Mutation` and `Action`, which have the same fields; only the `type` text differs.
template<typename Request> Json encodeRequest(const Request &m, const char *type)
{
    Json j = Json::object();
    j["args"] = argsList(m.args);
    j["type"] = type;
    j["requestId"] = m.requestId;
    j["udfPath"] = str(m.udfPath);
    if (m.componentPath)
        j["componentPath"] = str(*m.componentPath);
    return j;
}

Json encode(const Mutation &m)
{
    return encodeRequest(m, "Mutation");
}

Json encode(const Action &m)
{
    return encodeRequest(m, "Action");
}

Json encode(const Authenticate &m)
{
    Json j = Json::object();
    j["type"] = "Authenticate";
    j["baseVersion"] = m.baseVersion;
    // For `user` and `admin` an unset token is written as an empty string, never left out. `none`
    // writes no `value` key, and `acting_as` is written only for `admin`.
    switch (m.tokenType) {
    case Authenticate::TokenType::user:
        j["tokenType"] = "User";
        j["value"] = str(m.value.value_or(QString()));
        break;
    case Authenticate::TokenType::admin:
        j["tokenType"] = "Admin";
        j["value"] = str(m.value.value_or(QString()));
        if (m.actingAs)
            j["acting_as"] = *m.actingAs;
        break;
    case Authenticate::TokenType::none:
        j["tokenType"] = "None";
        break;
    }
    return j;
}

Json encode(const Event &m)
{
    Json j = Json::object();
    j["type"] = "Event";
    j["eventType"] = str(m.eventType);
    // The payload is written as it stands, without `encodeValue`; decoding likewise moves it out
    // raw.
    j["event"] = m.event;
    return j;
}

// Takes the item by mutable reference because `Fields::args` moves the arguments out of it.
QuerySetModification decodeQuerySetItem(Json &item)
{
    const std::string type = typeOf(item);
    if (type == "Add") {
        Fields f(item, "Add");
        QueryAdd add;
        add.args = f.args();
        add.queryId = f.u32("queryId");
        add.udfPath = f.string("udfPath");
        add.journal = f.optionalString("journal");
        add.componentPath = f.optionalString("componentPath");
        return add;
    }
    if (type == "Remove") {
        Fields f(item, "Remove");
        return QueryRemove { f.u32("queryId") };
    }
    throw ProtocolError("unknown query set modification " + type);
}

// Shared decoding for `Mutation` and `Action`; `what` names the message in refusals.
template<typename Request> Request decodeRequest(Json &message, std::string_view what)
{
    Fields f(message, what);
    Request r;
    r.args = f.args();
    r.requestId = f.u32("requestId");
    r.udfPath = f.string("udfPath");
    r.componentPath = f.optionalString("componentPath");
    return r;
}

// ---- server messages ----------------------------------------------------------------------

Json encode(const StateVersion &v)
{
    Json j = Json::object();
    j["querySet"] = v.querySet;
    j["identity"] = v.identity;
    j["ts"] = encodeU64(v.ts);
    return j;
}

Json encodeLogLines(const std::vector<QString> &lines)
{
    // Each line is written as a JSON string, keeping the order of the vector.
    Json j = Json::array();
    for (const auto &line : lines)
        j.push_back(str(line));
    return j;
}

// A result is written from its tree (`value.json()`) through `encodeValue`, even when it was read
// in as a tape.
Json encode(const Transition &m)
{
    Json modifications = Json::array();
    for (const auto &modification : m.modifications) {
        Json item = Json::object();
        if (const auto *updated = std::get_if<QueryUpdated>(&modification)) {
            item["type"] = "QueryUpdated";
            item["queryId"] = updated->queryId;
            item["value"] = encodeValue(updated->value.json());
            item["logLines"] = encodeLogLines(updated->logLines);
            if (updated->journal)
                item["journal"] = str(*updated->journal);
        } else if (const auto *failed = std::get_if<QueryFailed>(&modification)) {
            item["type"] = "QueryFailed";
            item["queryId"] = failed->queryId;
            item["errorMessage"] = str(failed->errorMessage);
            item["logLines"] = encodeLogLines(failed->logLines);
            if (failed->journal)
                item["journal"] = str(*failed->journal);
            if (failed->errorData)
                item["errorData"] = encodeValue(*failed->errorData);
        } else {
            // Whatever is neither updated nor failed is `QueryRemoved`, written with its id only.
            item["type"] = "QueryRemoved";
            item["queryId"] = std::get<QueryRemoved>(modification).queryId;
        }
        modifications.push_back(std::move(item));
    }
    Json j = Json::object();
    j["type"] = "Transition";
    j["startVersion"] = encode(m.startVersion);
    j["endVersion"] = encode(m.endVersion);
    j["modifications"] = std::move(modifications);
    if (m.clientClockSkew)
        j["clientClockSkew"] = *m.clientClockSkew;
    if (m.serverTs)
        j["serverTs"] = *m.serverTs;
    return j;
}

// `result` is written even on failure, when it holds the message. `ts` and `errorData` are written
// only when set.
Json encode(const MutationResponse &m)
{
    Json j = Json::object();
    j["type"] = "MutationResponse";
    j["requestId"] = m.requestId;
    j["success"] = m.success;
    j["result"] = encodeValue(m.result);
    j["logLines"] = encodeLogLines(m.logLines);
    if (m.ts)
        j["ts"] = encodeU64(*m.ts);
    if (m.errorData)
        j["errorData"] = encodeValue(*m.errorData);
    return j;
}

// The same layout as a mutation response but with no `ts` key.
Json encode(const ActionResponse &m)
{
    Json j = Json::object();
    j["type"] = "ActionResponse";
    j["requestId"] = m.requestId;
    j["success"] = m.success;
    j["result"] = encodeValue(m.result);
    j["logLines"] = encodeLogLines(m.logLines);
    if (m.errorData)
        j["errorData"] = encodeValue(*m.errorData);
    return j;
}

Json encode(const AuthError &m)
{
    Json j = Json::object();
    j["type"] = "AuthError";
    j["error"] = str(m.error);
    if (m.baseVersion)
        j["baseVersion"] = *m.baseVersion;
    if (m.authUpdateAttempted)
        j["authUpdateAttempted"] = *m.authUpdateAttempted;
    return j;
}

Json encode(const FatalError &m)
{
    Json j = Json::object();
    j["type"] = "FatalError";
    j["error"] = str(m.error);
    return j;
}

Json encode(const TransitionChunk &m)
{
    Json j = Json::object();
    j["type"] = "TransitionChunk";
    j["chunk"] = str(m.chunk);
    j["partNumber"] = m.partNumber;
    j["totalParts"] = m.totalParts;
    j["transitionId"] = str(m.transitionId);
    return j;
}

// A ping has no keys besides `type`.
Json encode(const Ping &)
{
    Json j = Json::object();
    j["type"] = "Ping";
    return j;
}

// `key` serves as the message name in refusals, so a missing field gives something like
// "startVersion lacks the key ts".
StateVersion decodeStateVersion(Json &json, const char *key)
{
    Fields f(json, key);
    return StateVersion { f.u32("querySet"), f.u32("identity"), f.timestamp("ts") };
}

/// A query result: as a tape when the frame reader skimmed it and it needs no decoding,
/// else decoded from the tree.
JsonDocument resultValue(Fields &f, std::vector<SkimmedValue> *skimmed)
{
    // The key must be present; when the reader skimmed it, it holds a binary placeholder rather
    // than the value itself.
    Json &value = f.present("value");
    // `decodeServerMessage` passes no tape list, and a value that was not skimmed is still an
    // ordinary tree; both are decoded from the tree.
    if (!skimmed || !value.is_binary())
        return f.value("value");
    // The placeholder's subtype is the value's index in `skimmed`, as `readJson` numbers it.
    SkimmedValue &read = skimmed->at(std::size_t(value.get_binary().subtype()));
    if (read.plain)
        return JsonDocument(std::move(read.tape));
    // Otherwise the tape's text is parsed again into a tree and decoded the exact way, as
    // `SkimmedValue` asks.
    return decodeValue(readJson(read.tape.text()));
}

// `skimmed` is null, or else the list that `readJson` filled for this same frame; it is passed
// through only for `QueryUpdated` results.
StateModification decodeStateModification(Json &item, std::vector<SkimmedValue> *skimmed)
{
    const std::string type = typeOf(item);
    if (type == "QueryUpdated") {
        Fields f(item, "QueryUpdated");
        QueryUpdated m;
        m.queryId = f.u32("queryId");
        m.value = resultValue(f, skimmed);
        m.logLines = f.strings("logLines");
        m.journal = f.optionalString("journal");
        return m;
    }
    if (type == "QueryFailed") {
        Fields f(item, "QueryFailed");
        QueryFailed m;
        m.queryId = f.u32("queryId");
        m.errorMessage = f.string("errorMessage");
        m.logLines = f.strings("logLines");
        m.journal = f.optionalString("journal");
        m.errorData = f.optionalValue("errorData");
        return m;
    }
    if (type == "QueryRemoved") {
        Fields f(item, "QueryRemoved");
        return QueryRemoved { f.u32("queryId") };
    }
    throw ProtocolError("unknown state modification " + type);
}

} // namespace

Json encodeClientMessage(const ClientMessage &message)
{
    // `std::visit` picks the `encode` overload that matches the active alternative.
    return std::visit([](const auto &m) { return encode(m); }, message);
}

std::string serializeClientMessage(const ClientMessage &message)
{
    // `dump()` with no indent writes one compact line.
    return encodeClientMessage(message).dump();
}

// Taken by value because the readers move values out of the tree while they decode it.
ClientMessage decodeClientMessage(Json message)
{
    const std::string type = typeOf(message);
    if (type == "Connect") {
        Fields f(message, "Connect");
        Connect m;
        m.sessionId = f.string("sessionId");
        m.connectionCount = f.u32("connectionCount");
        m.lastCloseReason = f.optionalString("lastCloseReason");
        m.maxObservedTimestamp = f.optionalTimestamp("maxObservedTimestamp");
        m.clientTs = f.i64("clientTs");
        return m;
    }
    if (type == "ModifyQuerySet") {
        Fields f(message, "ModifyQuerySet");
        ModifyQuerySet m;
        m.baseVersion = f.u32("baseVersion");
        m.newVersion = f.u32("newVersion");
        // Items are decoded in order, and the first bad item refuses the whole message.
        Json &items = f.present("modifications");
        if (!items.is_array())
            f.fail("modifications must be a list");
        for (auto &item : items)
            m.modifications.push_back(decodeQuerySetItem(item));
        return m;
    }
    if (type == "Mutation")
        return decodeRequest<Mutation>(message, "Mutation");
    if (type == "Action")
        return decodeRequest<Action>(message, "Action");
    if (type == "Authenticate") {
        Fields f(message, "Authenticate");
        Authenticate m;
        m.baseVersion = f.u32("baseVersion");
        const QString tokenType = f.string("tokenType");
        if (tokenType == QLatin1String("User")) {
            m.tokenType = Authenticate::TokenType::user;
            m.value = f.string("value");
        } else if (tokenType == QLatin1String("Admin")) {
            m.tokenType = Authenticate::TokenType::admin;
            m.value = f.string("value");
            // Any non-null JSON is kept as it stands; its shape is not checked.
            if (Json *actingAs = f.optional("acting_as"))
                m.actingAs = *actingAs;
        } else if (tokenType == QLatin1String("None")) {
            m.tokenType = Authenticate::TokenType::none;
        } else {
            // `fail` does not return, so no message with an unknown token type is ever built.
            f.fail("has an unknown tokenType");
        }
        return m;
    }
    if (type == "Event") {
        Fields f(message, "Event");
        Event m;
        m.eventType = f.string("eventType");
        // Moved out raw; `present` accepts any JSON here, null included.
        m.event = std::move(f.present("event"));
        return m;
    }
    throw ProtocolError("unknown client message type " + type);
}

ClientMessage parseClientMessage(std::string_view frame)
{
    // Client frames are read fully into a tree, with nothing skimmed.
    return decodeClientMessage(parseFrame(frame));
}

Json encodeServerMessage(const ServerMessage &message)
{
    return std::visit([](const auto &m) { return encode(m); }, message);
}

std::string serializeServerMessage(const ServerMessage &message)
{
    return encodeServerMessage(message).dump();
}

namespace {

// Shared by the tree and frame paths; only the `Transition` branch uses `skimmed`, through
// `decodeStateModification`.
ServerMessage decodeServer(Json &message, std::vector<SkimmedValue> *skimmed)
{
    const std::string type = typeOf(message);
    if (type == "Transition") {
        Fields f(message, "Transition");
        Transition m;
        m.startVersion = decodeStateVersion(f.present("startVersion"), "startVersion");
        m.endVersion = decodeStateVersion(f.present("endVersion"), "endVersion");
        Json &items = f.present("modifications");
        if (!items.is_array())
            f.fail("modifications must be a list");
        // One decoded entry per item, so the vector is sized up front.
        m.modifications.reserve(items.size());
        for (auto &item : items)
            m.modifications.push_back(decodeStateModification(item, skimmed));
        m.clientClockSkew = f.optionalI64("clientClockSkew");
        m.serverTs = f.optionalI64("serverTs");
        return m;
    }
    if (type == "MutationResponse") {
        Fields f(message, "MutationResponse");
        MutationResponse m;
        m.requestId = f.u32("requestId");
        m.success = f.boolean("success");
        m.result = f.value("result");
        m.logLines = f.strings("logLines");
        m.ts = f.optionalTimestamp("ts");
        m.errorData = f.optionalValue("errorData");
        return m;
    }
    if (type == "ActionResponse") {
        Fields f(message, "ActionResponse");
        ActionResponse m;
        m.requestId = f.u32("requestId");
        m.success = f.boolean("success");
        m.result = f.value("result");
        m.logLines = f.strings("logLines");
        m.errorData = f.optionalValue("errorData");
        return m;
    }
    if (type == "AuthError") {
        Fields f(message, "AuthError");
        AuthError m;
        m.error = f.string("error");
        m.baseVersion = f.optionalU32("baseVersion");
        m.authUpdateAttempted = f.optionalBoolean("authUpdateAttempted");
        return m;
    }
    if (type == "FatalError") {
        Fields f(message, "FatalError");
        return FatalError { f.string("error") };
    }
    if (type == "TransitionChunk") {
        Fields f(message, "TransitionChunk");
        TransitionChunk m;
        m.chunk = f.string("chunk");
        m.partNumber = f.u32("partNumber");
        m.totalParts = f.u32("totalParts");
        m.transitionId = f.string("transitionId");
        return m;
    }
    if (type == "Ping")
        return Ping {};
    throw ProtocolError("unknown server message type " + type);
}

} // namespace

ServerMessage decodeServerMessage(Json message)
{
    // With no tape list, every binary value goes through `f.value`, so each result is decoded from
    // the tree.
    return decodeServer(message, nullptr);
}

ServerMessage parseServerMessage(std::string_view frame)
{
    // Query results, the bulk of a frame, are read into tapes, not trees: most are replaced
    // before anyone needs their tree, and typed consumers never do.
    thread_local std::vector<SkimmedValue> skimmed;
    Json message = readJson(frame, skimmed);
    ServerMessage decoded = decodeServer(message, &skimmed);
    // Tapes that were used have been moved into the decoded message; clearing drops the rest
    // before the next frame.
    skimmed.clear();
    return decoded;
}

QString messageType(const ClientMessage &message)
{
    // The order must match the alternatives of `ClientMessage` in messages.h, since `index()`
    // selects the name; index 2, for example, is `Mutation`.
    static const char *const names[]
        = { "Connect", "ModifyQuerySet", "Mutation", "Action", "Authenticate", "Event" };
    return QString::fromLatin1(names[message.index()]);
}

QString messageType(const ServerMessage &message)
{
    // The same rule holds for `ServerMessage`: index 6 is `Ping`, and a new alternative needs its
    // name in the same position.
    static const char *const names[] = { "Transition", "MutationResponse", "ActionResponse",
        "AuthError", "FatalError", "TransitionChunk", "Ping" };
    return QString::fromLatin1(names[message.index()]);
}

} // namespace zelko::protocol
