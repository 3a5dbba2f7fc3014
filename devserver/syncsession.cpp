/*
 * Turns each client frame into a Reply. `receive` parses the frame and dispatches on its "type",
 * and turns any WireError or JSON exception into a FatalError that closes the connection. Query
 * set and identity changes each advance a version the client must match. Every Transition carries
 * the version before and after, built by `versionJson` from those two counters and `m_ts`.
 * `evaluate` runs one query, records what it read, bumps `m_readsVersion`, and reports a
 * modification when the result moved; `refresh` applies it to the queries a change may touch.
 * Mutations return what they wrote so the caller can refresh other connections.
 */
#include "devserver/syncsession.h"

#include "devserver/backendfunctions.h"
#include "devserver/identitytokens.h"
#include "devserver/logging.h"
#include "devserver/syncwire.h"
#include "devserver/timestamps.h"

namespace zelko::devserver {

namespace {

// Builds the reply for any protocol break: a single FatalError message with `close` set, so the
// connection ends after it is sent.
SyncSession::Reply fatal(const QString &error)
{
    SyncSession::Reply reply;
    reply.messages.push_back({ { "type", "FatalError" }, { "error", toJsonString(error) } });
    reply.close = true;
    return reply;
}

} // namespace

SyncSession::SyncSession(
    BackendFunctions &functions, IdentityTokens &tokens, Timestamps &timestamps)
    : m_functions(functions), m_tokens(tokens), m_timestamps(timestamps)
{
}

SyncSession::Reply SyncSession::receive(const QByteArray &frame)
{
    // Parsing with exceptions turned off yields a discarded value instead of throwing, so
    // malformed JSON takes the same FatalError path as a frame that is valid JSON but not an
    // object.
    const Json message = Json::parse(frame.begin(), frame.end(), nullptr, false);
    if (message.is_discarded() || !message.is_object())
        return fatal(QStringLiteral("the frame is not a JSON object"));
    // Handlers report format problems by throwing. WireError and the JSON library's own exceptions
    // (a field read with the wrong type) both end here in a FatalError. Function failures inside
    // `mutation` are caught there and never reach this point.
    try {
        const QString type = SyncWire::string(message, "type");
        if (type == QLatin1String("Connect")) {
            // A client that has seen later data than we hold (a restart) pushes time forward.
            if (auto it = message.find("maxObservedTimestamp");
                it != message.end() && !it->is_null()) {
                // A time stamp that is not base64 of exactly 8 bytes is a protocol break, not
                // something to ignore.
                const auto ts = SyncWire::decodeU64(*it);
                if (!ts)
                    throw WireError(QStringLiteral("u64 must be 8 bytes"));
                // `observe` refuses stamps too far beyond the wall clock; that is only logged, and
                // the Connect still succeeds.
                if (!m_timestamps.observe(*ts))
                    qCWarning(lcDevServer) << "ignored a client's time stamp far in the future";
            }
            // Connect produces no messages of its own.
            return {};
        }
        if (type == QLatin1String("ModifyQuerySet"))
            return modifyQuerySet(message);
        if (type == QLatin1String("Authenticate"))
            return authenticate(message);
        if (type == QLatin1String("Mutation"))
            return mutation(message);
        if (type == QLatin1String("Action"))
            return action(message);
        if (type == QLatin1String("Event"))
            return {}; // client telemetry: nothing to do
        return fatal(QStringLiteral("unknown message type ") + type);
    } catch (const WireError &e) {
        return fatal(e.text());
    } catch (const nlohmann::json::exception &) {
        return fatal(QStringLiteral("the message does not have the expected shape"));
    }
}

// Functions take exactly one argument object. For example, "args": [{"n": 1}] passes, while [],
// [1, 2] or [5] throws. The object is then decoded from its wire forms.
Json SyncSession::arguments(const Json &message)
{
    const auto it = message.find("args");
    if (it == message.end() || !it->is_array() || it->size() != 1 || !(*it)[0].is_object())
        throw WireError(QStringLiteral("`args` must be an array holding one object"));
    return SyncWire::decodeValue((*it)[0]);
}

Json SyncSession::versionJson() const
{
    return { { "querySet", m_querySet }, { "identity", m_identity },
        { "ts", SyncWire::encodeU64(m_ts) } };
}

SyncSession::Reply SyncSession::modifyQuerySet(const Json &message)
{
    const std::uint32_t base = SyncWire::u32(message, "baseVersion");
    const std::uint32_t next = SyncWire::u32(message, "newVersion");
    // Versions must chain. With `m_querySet` at 3, only baseVersion 3 with newVersion 4 is
    // accepted; a replayed or skipped change ends the connection.
    if (base != m_querySet || next != base + 1)
        throw WireError(QStringLiteral("query set version %1 to %2 does not follow %3")
                            .arg(base)
                            .arg(next)
                            .arg(m_querySet));
    const auto mods = message.find("modifications");
    if (mods == message.end() || !mods->is_array())
        throw WireError(QStringLiteral("`modifications` must be an array"));

    // Check the whole change first, so that a bad item leaves the query set as it was.
    std::map<std::uint32_t, Query> queries = m_queries;
    std::vector<std::uint32_t> added;
    std::vector<std::uint32_t> removed;
    for (const Json &item : *mods) {
        if (!item.is_object())
            throw WireError(QStringLiteral("a query set item must be an object"));
        const QString type = SyncWire::string(item, "type");
        const std::uint32_t id = SyncWire::u32(item, "queryId");
        if (type == QLatin1String("Add")) {
            // An id cannot be added twice or over a live query. A Remove followed by an Add of the
            // same id in one change is allowed, because the erase has already happened in this
            // copy.
            if (queries.count(id))
                throw WireError(QStringLiteral("query %1 was already added").arg(id));
            // Empty value and error mark the query as never run, which `refresh` treats as fresh.
            queries[id] = Query { SyncWire::string(item, "udfPath"), arguments(item), std::nullopt,
                std::nullopt };
            added.push_back(id);
        } else if (type == QLatin1String("Remove")) {
            if (!queries.erase(id))
                throw WireError(QStringLiteral("query %1 is not in the query set").arg(id));
            removed.push_back(id);
        } else {
            throw WireError(QStringLiteral("unknown query set item ") + type);
        }
    }
    m_queries = std::move(queries);
    // Adding or removing queries changes what `reads()` returns even before anything runs, so the
    // caller's index must be rebuilt.
    ++m_readsVersion;

    // startVersion is taken before `m_querySet` and `m_ts` move, so the transition spans from the
    // version the client holds to the new one.
    Json transition = { { "type", "Transition" }, { "startVersion", versionJson() } };
    m_querySet = next;
    // `m_ts` only moves forward.
    m_ts = std::max(m_ts, m_timestamps.current());
    Json modifications = Json::array();
    for (std::uint32_t id : added) {
        // The lookup skips ids that were added and then removed again within the same change.
        if (auto it = m_queries.find(id); it != m_queries.end()) {
            // With `always` true, every added query still present yields a QueryUpdated or
            // QueryFailed, even if its result equals some earlier one.
            if (auto mod = evaluate(id, it->second, true))
                modifications.push_back(std::move(*mod));
        }
    }
    for (std::uint32_t id : removed) {
        if (!m_queries.count(id)) // removed and not added again in the same change
            modifications.push_back({ { "type", "QueryRemoved" }, { "queryId", id } });
    }
    transition["endVersion"] = versionJson();
    transition["modifications"] = std::move(modifications);
    Reply reply;
    reply.messages.push_back(std::move(transition));
    return reply;
}

SyncSession::Reply SyncSession::authenticate(const Json &message)
{
    const std::uint32_t base = SyncWire::u32(message, "baseVersion");
    // The identity version must equal the current one; the new version becomes base + 1.
    if (base != m_identity)
        throw WireError(
            QStringLiteral("identity version %1 does not follow %2").arg(base).arg(m_identity));
    const QString tokenType = SyncWire::string(message, "tokenType");
    if (tokenType == QLatin1String("None")) {
        // "None" clears the user, so queries then run without one.
        m_user.reset();
    } else if (tokenType == QLatin1String("User")) {
        const IdentityTokens::Verified verified
            = m_tokens.verify(SyncWire::string(message, "value"));
        // A token that does not verify ends the connection with an AuthError carrying the problem
        // text. The identity version and the queries stay as they were.
        if (!verified.userId) {
            Reply reply;
            reply.messages.push_back({ { "type", "AuthError" },
                { "error", toJsonString(tokenProblemText(verified.problem)) },
                { "baseVersion", base }, { "authUpdateAttempted", true } });
            reply.close = true;
            return reply;
        }
        m_user = *verified.userId;
    } else {
        Reply reply;
        reply.messages.push_back({ { "type", "AuthError" },
            { "error",
                toJsonString(QStringLiteral("token type ") + tokenType
                    + QStringLiteral(" is not accepted")) },
            { "baseVersion", base }, { "authUpdateAttempted", true } });
        reply.close = true;
        return reply;
    }
    // Taken before `m_identity` changes, so it describes the version the client holds.
    const Json start = versionJson();
    m_identity = base + 1;
    Reply reply;
    // Every query may answer differently for the new identity.
    for (auto &[id, query] : m_queries) {
        // Clearing value and error makes every query fresh, so `refresh` reruns each one with
        // `always` true and sends every result, unchanged ones included.
        query.value.reset();
        query.error.reset();
    }
    // With `force`, the client gets a Transition even with no queries, which confirms the new
    // identity version.
    if (auto transition = refresh(true)) {
        (*transition)["startVersion"] = start;
        reply.messages.push_back(std::move(*transition));
    }
    return reply;
}

SyncSession::Reply SyncSession::mutation(const Json &message)
{
    // These fields are read outside the try, so a missing or malformed one is a protocol break
    // (FatalError). Errors from running the function instead become a failed MutationResponse.
    const std::uint32_t requestId = SyncWire::u32(message, "requestId");
    const QString path = SyncWire::string(message, "udfPath");
    const Json args = arguments(message);
    Reply reply;
    Json response = { { "type", "MutationResponse" }, { "requestId", requestId } };
    try {
        // The kind is checked before running, so a query path is never run as a mutation.
        if (BackendFunctions::kindOf(path) == BackendFunctions::Kind::query)
            throw FunctionError(QStringLiteral("'%1' is a query, not a mutation").arg(path));
        // `run` fills `reply.written` with what it changed; the caller uses it to refresh other
        // connections.
        const Json result = m_functions.run(path, args, m_user, &reply.written);
        response["success"] = true;
        response["result"] = SyncWire::encodeValue(result);
        // Each successful mutation takes a stamp from `next()`, which is greater than any stamp it
        // returned before.
        response["ts"] = SyncWire::encodeU64(m_timestamps.next());
        // `wrote` is set only on success, so a failed mutation triggers no refresh.
        reply.wrote = true;
    } catch (const FunctionError &e) {
        response["success"] = false;
        // A FunctionError's text goes to the client as is. Other exceptions are logged, and the
        // client sees only "internal error".
        response["result"] = e.what();
    } catch (const std::exception &e) {
        qCWarning(lcDevServer) << "mutation" << path << "failed:" << e.what();
        response["success"] = false;
        response["result"] = "internal error";
    }
    response["logLines"] = Json::array();
    reply.messages.push_back(std::move(response));
    return reply;
}

// Every Action request is answered with a failure, but its requestId is still required.
SyncSession::Reply SyncSession::action(const Json &message)
{
    Reply reply;
    reply.messages.push_back({ { "type", "ActionResponse" },
        { "requestId", SyncWire::u32(message, "requestId") }, { "success", false },
        { "result", "this backend has no actions" }, { "logLines", Json::array() } });
    return reply;
}

// Runs one query and stores its value or error. With `always` false it returns nothing when both
// equal the last run: a query that returned 3 and returns 3 again after a write is not resent.
// Success yields QueryUpdated, failure QueryFailed.
std::optional<Json> SyncSession::evaluate(std::uint32_t queryId, Query &query, bool always)
{
    std::optional<Json> value;
    std::optional<QString> error;
    // Reads are cleared before the run so that `run` records them afresh. Bumping `m_readsVersion`
    // tells the caller to re-index even when the new reads turn out equal.
    query.reads = {};
    ++m_readsVersion;
    try {
        if (BackendFunctions::kindOf(query.udfPath) == BackendFunctions::Kind::mutation)
            throw FunctionError(
                QStringLiteral("'%1' is a mutation, not a query").arg(query.udfPath));
        // The result is encoded before the comparison below, so changes are judged on the wire
        // form.
        value = SyncWire::encodeValue(
            m_functions.run(query.udfPath, query.args, m_user, &query.reads));
    } catch (const FunctionError &e) {
        // Unlike other exceptions, a FunctionError does not mark the query as reading everything.
        error = QString::fromStdString(e.what());
    } catch (const std::exception &e) {
        qCWarning(lcDevServer) << "query" << query.udfPath << "failed:" << e.what();
        error = QStringLiteral("internal error");
        // What it would have read is unknown: try again after any write.
        query.reads.addEverything();
    }
    if (!always && value == query.value && error == query.error)
        return std::nullopt;
    query.value = value;
    query.error = error;
    if (value)
        return Json { { "type", "QueryUpdated" }, { "queryId", queryId }, { "value", *value },
            { "logLines", Json::array() } };
    return Json { { "type", "QueryFailed" }, { "queryId", queryId },
        { "errorMessage", toJsonString(*error) }, { "logLines", Json::array() } };
}

std::optional<Json> SyncSession::refresh(bool force)
{
    return refresh(nullptr, force);
}

std::optional<Json> SyncSession::refresh(const Footprint &changed, bool force)
{
    return refresh(&changed, force);
}

// Merges every query's reads into one footprint, which the caller indexes.
Footprint SyncSession::reads() const
{
    Footprint all;
    for (const auto &[id, query] : m_queries)
        all.merge(query.reads);
    return all;
}

// With `changed` null every query runs. Otherwise a query runs only if it is fresh or its reads
// meet `changed`. Example: query 1 reads A and query 2 reads B; a write touching B runs only query
// 2, which appears only if its result changed.
std::optional<Json> SyncSession::refresh(const Footprint *changed, bool force)
{
    Json modifications = Json::array();
    for (auto &[id, query] : m_queries) {
        const bool fresh = !query.value && !query.error;
        if (!fresh && changed && !query.reads.meets(*changed))
            continue;
        if (auto mod = evaluate(id, query, fresh))
            modifications.push_back(std::move(*mod));
    }
    // With no changes and no force, nothing is sent and the versions stay as they were.
    if (modifications.empty() && !force)
        return std::nullopt;
    // Built before `m_ts` moves, so the end version differs from the start only in its time stamp.
    Json transition = { { "type", "Transition" }, { "startVersion", versionJson() } };
    m_ts = std::max(m_ts, m_timestamps.current());
    transition["endVersion"] = versionJson();
    transition["modifications"] = std::move(modifications);
    return transition;
}

} // namespace zelko::devserver
