/*
 * Keeps the client's side of a sync connection: subscriptions, the queries they share, mutations
 * awaiting completion, the auth token, and a queue of outgoing messages. `subscribe`,
 * `unsubscribe`, `mutate`, `setAuth` and `clearAuth` each queue client messages, which the caller
 * drains in order with `popNext`. `receive` applies one server message and reports query updates,
 * completed mutations, or a reason to close the connection. After a reconnect, `connect` builds
 * the greeting and `restart` queues the whole query set again from version 0, plus a fresh token
 * when one is given and every mutation still held. Two backoffs are kept: the socket backoff is
 * reset by any received message, and the protocol backoff is reset once the server has caught up
 * with our versions.
 */
#include "app/protocol/syncsession.h"

#include <algorithm>

namespace zelko::protocol {

namespace {

/// One text per query: the function and its arguments with object keys sorted, so that equal
/// arguments given in another key order still share the query.
std::string queryKey(const QString &udfPath, const Json &args)
{
    // Parsing into `nlohmann::json`, whose objects are sorted maps, orders the keys.
    // `{"b":1,"a":2}` and `{"a":2,"b":1}` both dump as `{"a":2,"b":1}`.
    const nlohmann::json sorted = nlohmann::json::parse(encodeValue(args).dump());
    return udfPath.toStdString() + '\n' + sorted.dump();
}

/// The message of a failed response: its `result` is the text; anything else is shown as JSON.
QString failureMessage(const Json &result)
{
    // A result of "boom" gives boom; a result of `{"code":1}` gives its JSON text.
    return result.is_string() ? toQString(result.get_ref<const std::string &>())
                              : QString::fromStdString(result.dump());
}

} // namespace

SubscriberId SyncSession::subscribe(const QString &udfPath, Json args)
{
    // Every call gets a new subscriber id, even when the query is shared.
    const SubscriberId subscriber = m_nextSubscriberId++;
    std::string key = queryKey(udfPath, args);
    QueryId queryId;
    if (auto it = m_queryByKey.find(key); it != m_queryByKey.end()) {
        // An identical query already exists: it is shared, and nothing is sent.
        queryId = it->second;
    } else {
        // A new query takes the next id and queues an `Add`, which also advances the query-set
        // version.
        queryId = m_nextQueryId++;
        queueQuerySetChange(QueryAdd { queryId, udfPath, args, std::nullopt, std::nullopt });
        m_queryByKey.emplace(key, queryId);
        // The key is stored with the query so that `unsubscribe` can remove it from
        // `m_queryByKey`.
        m_queries.emplace(queryId, Query { udfPath, std::move(args), std::move(key), {}, nullptr });
    }
    m_queries[queryId].subscribers.push_back(subscriber);
    m_subscribers.emplace(subscriber, queryId);
    return subscriber;
}

void SyncSession::unsubscribe(SubscriberId subscriber)
{
    // An unknown subscriber, or one already removed, is ignored.
    const auto it = m_subscribers.find(subscriber);
    if (it == m_subscribers.end())
        return;
    const QueryId queryId = it->second;
    m_subscribers.erase(it);
    Query &query = m_queries[queryId];
    std::erase(query.subscribers, subscriber);
    if (!query.subscribers.empty())
        return;
    // The last subscriber is gone: a `Remove` is queued and both maps are cleared, so a later
    // identical subscription gets a new query id.
    queueQuerySetChange(QueryRemove { queryId });
    m_queryByKey.erase(query.key);
    m_queries.erase(queryId);
}

std::shared_ptr<const QueryResult> SyncSession::latestResult(SubscriberId subscriber) const
{
    const auto it = m_subscribers.find(subscriber);
    if (it == m_subscribers.end())
        return nullptr;
    // Null until a transition brings a result for the query, or after the server removes it.
    return m_queries.at(it->second).result;
}

RequestId SyncSession::mutate(const QString &udfPath, Json args)
{
    const RequestId requestId = m_nextRequestId++;
    Mutation message { requestId, udfPath, std::move(args), std::nullopt };
    // The message is queued and also kept in `m_requests`, so that `restart` can send it again
    // until it completes.
    m_queue.emplace_back(message);
    m_requests.emplace(requestId, Request { std::move(message), std::nullopt, std::nullopt });
    return requestId;
}

void SyncSession::setAuth(QString token)
{
    // The token is kept so `restart` can tell whether to authenticate again. Each change advances
    // the identity version that the server must echo back.
    m_token = token;
    m_queue.emplace_back(Authenticate {
        m_nextIdentityVersion++, Authenticate::TokenType::user, std::move(token), std::nullopt });
}

void SyncSession::clearAuth()
{
    m_token.reset();
    m_queue.emplace_back(Authenticate {
        m_nextIdentityVersion++, Authenticate::TokenType::none, std::nullopt, std::nullopt });
}

std::optional<ClientMessage> SyncSession::popNext()
{
    // Messages leave in the order they were queued.
    if (m_queue.empty())
        return std::nullopt;
    ClientMessage message = std::move(m_queue.front());
    m_queue.pop_front();
    return message;
}

Connect SyncSession::connect(QString sessionId, BootTime now)
{
    m_lastFrame = now;
    return Connect { std::move(sessionId), m_connectionCount, m_lastCloseReason,
        m_maxObservedTimestamp, 0 };
}

// Everything queued is dropped, and the applied and identity versions start over from zero.
// Authentication is queued again only when a token was set and a fresh one is given.
void SyncSession::restart(std::optional<QString> freshToken)
{
    m_queue.clear();
    m_applied = StateVersion {};
    m_nextIdentityVersion = 0;
    if (m_token && freshToken) {
        m_token = freshToken;
        m_queue.emplace_back(Authenticate { m_nextIdentityVersion++, Authenticate::TokenType::user,
            std::move(freshToken), std::nullopt });
    }

    // One message takes the set from version 0 to 1 with every live query, keeping their ids; the
    // next single change then goes from 1 to 2.
    ModifyQuerySet rebuild { 0, 1, {} };
    for (const auto &[queryId, query] : m_queries)
        rebuild.modifications.emplace_back(
            QueryAdd { queryId, query.udfPath, query.args, std::nullopt, std::nullopt });
    m_queue.emplace_back(std::move(rebuild));
    m_nextQuerySetVersion = 1;

    // The table is ordered by request id; answered ones wait for their timestamp and go out
    // again so that the new connection reaches it.
    for (const auto &[requestId, request] : m_requests)
        m_queue.emplace_back(request.message);
}

Duration SyncSession::transportFailed(const QString &reason, double random)
{
    // Only transport failures count toward `connectionCount`; protocol failures change only the
    // close reason and their own backoff.
    ++m_connectionCount;
    m_lastCloseReason = reason;
    return m_socketBackoff.next(random);
}

Duration SyncSession::protocolFailed(const QString &reason, double random)
{
    m_lastCloseReason = reason;
    return m_protocolBackoff.next(random);
}

void SyncSession::queueQuerySetChange(QuerySetModification modification)
{
    // Each change goes out on its own: at version 3 the message goes from 3 to 4 and the counter
    // becomes 4.
    ModifyQuerySet message { m_nextQuerySetVersion, m_nextQuerySetVersion + 1, {} };
    message.modifications.push_back(std::move(modification));
    ++m_nextQuerySetVersion;
    m_queue.emplace_back(std::move(message));
}

SyncSession::Received SyncSession::receive(ServerMessage message)
{
    // The server spoke and was understood: the socket works again.
    m_socketBackoff.reset();

    Received received;
    std::visit(
        [&](auto &m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, Transition>) {
                received = applyTransition(std::move(m));
            } else if constexpr (std::is_same_v<M, MutationResponse>) {
                received = applyMutationResponse(std::move(m));
            } else if constexpr (std::is_same_v<M, ActionResponse>) {
                // No actions are ever sent, so any action response names a request we do
                // not have, or one of the wrong kind.
                received.failure = m_requests.contains(m.requestId)
                    ? closeReason::mismatchedRequestType
                    : closeReason::invalidRequestId;
            } else if constexpr (std::is_same_v<M, AuthError>) {
                // A base version of 2 gives "AuthError: msg for identity version Some(2)"; an
                // absent one gives "None".
                const QString version = m.baseVersion
                    ? QStringLiteral("Some(%1)").arg(*m.baseVersion)
                    : QStringLiteral("None");
                received.failure
                    = QStringLiteral("AuthError: %1 for identity version %2").arg(m.error, version);
            } else if constexpr (std::is_same_v<M, FatalError>) {
                received.failure = QStringLiteral("FatalError: ") + m.error;
            } else if constexpr (std::is_same_v<M, TransitionChunk>) {
                // Chunks are never reassembled here; receiving one closes the connection with its
                // own reason.
                received.failure = closeReason::transitionChunk;
            } else {
                // The assertion fails to compile if a new alternative goes unhandled. A ping does
                // nothing beyond the socket backoff reset above.
                static_assert(std::is_same_v<M, Ping>);
            }
        },
        message);
    return received;
}

SyncSession::Received SyncSession::applyTransition(Transition transition)
{
    Received received;
    // All three fields must equal the version already applied; a gap or a replay closes the
    // connection.
    if (transition.startVersion != m_applied) {
        received.failure = closeReason::startVersionMismatch;
        return received;
    }

    std::vector<QueryId> touched;
    // Each id is kept once, in the order first touched, so a query updated twice is reported once.
    const auto touch = [&touched](QueryId id) {
        if (std::find(touched.begin(), touched.end(), id) == touched.end())
            touched.push_back(id);
    };
    for (auto &modification : transition.modifications) {
        if (auto *updated = std::get_if<QueryUpdated>(&modification)) {
            // A query we removed meanwhile may still be updated; it has no subscriber left.
            if (auto it = m_queries.find(updated->queryId); it != m_queries.end()) {
                // A new shared result replaces the old one, so anyone already holding the previous
                // result keeps it unchanged.
                it->second.result = std::make_shared<const QueryResult>(std::move(updated->value));
                touch(updated->queryId);
            }
        } else if (auto *failed = std::get_if<QueryFailed>(&modification)) {
            if (auto it = m_queries.find(failed->queryId); it != m_queries.end()) {
                it->second.result = std::make_shared<const QueryResult>(FunctionFailure {
                    std::move(failed->errorMessage), std::move(failed->errorData) });
                touch(failed->queryId);
            }
        } else if (auto *removed = std::get_if<QueryRemoved>(&modification)) {
            // A removal clears the result but does not touch the query, so no update is reported
            // for it.
            if (auto it = m_queries.find(removed->queryId); it != m_queries.end())
                it->second.result.reset();
        }
    }

    m_applied = transition.endVersion;
    const Timestamp ts = transition.endVersion.ts;
    m_maxObservedTimestamp = std::max(m_maxObservedTimestamp.value_or(0), ts);

    for (auto it = m_requests.begin(); it != m_requests.end();) {
        Request &request = it->second;
        // A response with ts 10 completes on a transition ending at 12 but waits through one
        // ending at 8; one with no ts completes on the next transition.
        if (request.outcome && (!request.ts || *request.ts <= ts)) {
            received.completed.push_back(
                CompletedRequest { it->first, std::move(*request.outcome) });
            it = m_requests.erase(it);
        } else {
            ++it;
        }
    }

    // The server has caught up with every query set and identity we sent: the protocol works.
    if (m_applied.querySet == m_nextQuerySetVersion && m_applied.identity == m_nextIdentityVersion)
        m_protocolBackoff.reset();

    // One update per touched query, carrying its current subscribers and a shared pointer to its
    // result.
    received.updates.reserve(touched.size());
    for (const QueryId id : touched) {
        const Query &query = m_queries.at(id);
        received.updates.push_back(QueryUpdate { id, query.subscribers, query.result });
    }
    return received;
}

SyncSession::Received SyncSession::applyMutationResponse(MutationResponse response)
{
    Received received;
    const auto it = m_requests.find(response.requestId);
    if (it == m_requests.end()) {
        // A response for an id we never sent, or one already completed, closes the connection.
        received.failure = closeReason::invalidRequestId;
        return received;
    }

    if (!response.success && !response.errorData) {
        // A plain failure message changed nothing on the server: no need to wait for a
        // transition.
        QString message = failureMessage(response.result);
        received.completed.push_back(
            CompletedRequest { it->first, FunctionFailure { std::move(message), std::nullopt } });
        m_requests.erase(it);
        return received;
    }

    Request &request = it->second;
    if (response.success) {
        // A success waits in `outcome` until a transition reaches its `ts`, so subscribers see its
        // writes before the caller does.
        request.outcome = std::move(response.result);
    } else {
        QString message = failureMessage(response.result);
        request.outcome = FunctionFailure { std::move(message), std::move(response.errorData) };
    }
    // An absent `ts` lets the request complete on the next transition.
    request.ts = response.ts;
    return received;
}

} // namespace zelko::protocol
