#pragma once

#include "app/protocol/backoff.h"
#include "app/protocol/messages.h"

#include <QString>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

namespace zelko::protocol {

using SubscriberId = std::uint64_t;

/// A backend function that failed: its message and, when it threw a value, that value.
struct FunctionFailure {
    QString message;
    std::optional<Json> data;
    bool operator==(const FunctionFailure &) const = default;
};

/// What a mutation produced: its value (plain form), or its failure.
using FunctionResult = std::variant<Json, FunctionFailure>;

/// What a query produced: its value (plain form, perhaps still a tape), or its failure.
using QueryResult = std::variant<JsonDocument, FunctionFailure>;

/// The timing rules of a session, in one place.
struct SessionPolicy {
    static constexpr Duration backoffInitial = std::chrono::milliseconds(100);
    static constexpr Duration backoffMaximum = std::chrono::seconds(15);
    /// A server that sent no frame for longer than this is taken for dead.
    static constexpr Duration inactivityLimit = std::chrono::seconds(30);
    /// How often the connection looks at the silence.
    static constexpr Duration inactivityCheckInterval = std::chrono::seconds(5);
};

/// Close reasons and protocol failures that the session names itself.
namespace closeReason {
inline const QString initialConnect = QStringLiteral("InitialConnect");
inline const QString inactiveServer = QStringLiteral("InactiveServer");
inline const QString startVersionMismatch = QStringLiteral("StartVersionMismatch");
inline const QString invalidRequestId = QStringLiteral("Invalid request id from server");
inline const QString mismatchedRequestType = QStringLiteral("Mismatched request type from server");
inline const QString transitionChunk
    = QStringLiteral("Unexpected TransitionChunk message received");
} // namespace closeReason

/// The client's side of the real-time protocol, without any socket: the query and request
/// tables, the query-set and identity versions, the applied state version, the outgoing
/// queue, the reconnect bookkeeping and both backoffs.
///
/// Calls such as `subscribe`, `mutate` and `setAuth` only queue messages; the connection
/// drains them with `popNext()` while it is connected. `receive()` applies one server message
/// and says what changed, or why the connection must be rebuilt. Before each reconnect the
/// connection calls `restart()`, which rebuilds the queue from the state.
class SyncSession {
public:
    SyncSession() = default;

    // ---- what the application asks for --------------------------------------------------

    /// Adds a subscriber to the query for `udfPath` with `args` (an object, plain form).
    /// Subscribers of the same function with equal arguments share one query; only the first
    /// queues an "Add".
    SubscriberId subscribe(const QString &udfPath, Json args);
    /// Removes a subscriber; the last one of a query queues a "Remove" and forgets the query.
    /// Unknown ids are ignored.
    void unsubscribe(SubscriberId subscriber);
    /// The latest result of the subscriber's query, if one is known.
    std::shared_ptr<const QueryResult> latestResult(SubscriberId subscriber) const;

    /// Records a mutation and queues its message. Its outcome comes back from `receive()`.
    RequestId mutate(const QString &udfPath, Json args);

    /// Installs (or replaces) the identity token: queues "Authenticate" with it.
    void setAuth(QString token);
    /// Removes the identity token: queues "Authenticate" with no token.
    void clearAuth();
    bool hasAuth() const { return m_token.has_value(); }

    // ---- the connection -----------------------------------------------------------------

    /// The next queued message, in the order queued.
    std::optional<ClientMessage> popNext();
    bool hasQueued() const { return !m_queue.empty(); }

    /// The "Connect" that opens a connection (sent before anything queued). Starts the
    /// silence timer at `now`.
    Connect connect(QString sessionId, BootTime now);

    /// Rebuilds the queue for a new connection: versions reset; "Authenticate" 0 with
    /// `freshToken` while a token is installed (none queued without a fresh token); one
    /// "ModifyQuerySet" 0→1 adding every live query; every unfinished request in id order.
    void restart(std::optional<QString> freshToken);

    /// The socket failed (refused, closed, unreadable frame, silence): counts the failed
    /// connection, keeps `reason` for the next "Connect" and returns the wait before
    /// reconnecting. `random` is a fraction in [0, 1).
    Duration transportFailed(const QString &reason, double random);
    /// The server broke the protocol: keeps `reason` and returns the wait before reconnecting;
    /// the connection count stays.
    Duration protocolFailed(const QString &reason, double random);

    /// Any frame from the server restarts the silence timer.
    void frameReceived(BootTime now) { m_lastFrame = now; }
    /// True when the server has been silent for longer than the limit.
    bool serverInactive(BootTime now) const
    {
        return now - m_lastFrame > SessionPolicy::inactivityLimit;
    }
    /// Of the silence checks made every `inactivityCheckInterval` after `checksFrom`, the
    /// first that can find the server silent for too long as things stand: the first after
    /// the limit has passed since the last frame. The checks before it would find nothing, so
    /// the connection need not wake for them.
    BootTime nextSilenceCheck(BootTime checksFrom) const
    {
        const Duration step = SessionPolicy::inactivityCheckInterval;
        const Duration untilSilent = m_lastFrame + SessionPolicy::inactivityLimit - checksFrom;
        const auto steps = untilSilent < Duration::zero() ? 1 : untilSilent / step + 1;
        return checksFrom + steps * step;
    }

    // ---- receiving ----------------------------------------------------------------------

    struct QueryUpdate {
        QueryId queryId = 0;
        std::vector<SubscriberId> subscribers;
        std::shared_ptr<const QueryResult> result;
    };
    struct CompletedRequest {
        RequestId requestId = 0;
        FunctionResult result;
    };
    struct Received {
        /// Queries whose results this transition brought, in the order first touched. Hand
        /// these to subscribers before completing requests, so that a mutation's caller
        /// resumes only after the subscriptions show its effect.
        std::vector<QueryUpdate> updates;
        std::vector<CompletedRequest> completed;
        /// Set when the server broke the protocol: the text for `protocolFailed`.
        std::optional<QString> failure;
    };

    /// Applies one server message that was read from the current connection.
    Received receive(ServerMessage message);

    // ---- inspection ---------------------------------------------------------------------

    std::uint32_t connectionCount() const { return m_connectionCount; }
    const QString &lastCloseReason() const { return m_lastCloseReason; }
    const StateVersion &appliedVersion() const { return m_applied; }
    std::optional<Timestamp> maxObservedTimestamp() const { return m_maxObservedTimestamp; }
    std::size_t queryCount() const { return m_queries.size(); }
    std::size_t requestCount() const { return m_requests.size(); }

private:
    struct Query {
        QString udfPath;
        Json args;
        std::string key;
        std::vector<SubscriberId> subscribers;
        std::shared_ptr<const QueryResult> result;
    };
    struct Request {
        Mutation message;
        /// The outcome, once a response arrived, waiting for a transition at or after `ts`.
        std::optional<FunctionResult> outcome;
        std::optional<Timestamp> ts;
    };

    void queueQuerySetChange(QuerySetModification modification);
    Received applyTransition(Transition transition);
    Received applyMutationResponse(MutationResponse response);

    std::deque<ClientMessage> m_queue;

    std::uint32_t m_connectionCount = 0;
    QString m_lastCloseReason = closeReason::initialConnect;
    std::optional<Timestamp> m_maxObservedTimestamp;
    std::uint32_t m_nextQuerySetVersion = 0;
    std::uint32_t m_nextIdentityVersion = 0;
    StateVersion m_applied;
    QueryId m_nextQueryId = 0;
    RequestId m_nextRequestId = 0;
    SubscriberId m_nextSubscriberId = 0;

    std::map<QueryId, Query> m_queries;
    std::unordered_map<std::string, QueryId> m_queryByKey;
    std::unordered_map<SubscriberId, QueryId> m_subscribers;
    std::map<RequestId, Request> m_requests;
    std::optional<QString> m_token;

    Backoff m_socketBackoff { SessionPolicy::backoffInitial, SessionPolicy::backoffMaximum };
    Backoff m_protocolBackoff { SessionPolicy::backoffInitial, SessionPolicy::backoffMaximum };
    BootTime m_lastFrame {};
};

} // namespace zelko::protocol
