#pragma once

#include "BumpCore/json.h"
#include "devserver/footprint.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace zelko::devserver {

class BackendFunctions;
class IdentityTokens;
class Timestamps;

/// The server side of one real-time connection, without a socket: frames go in through
/// `receive`, the messages to send come out. It keeps the connection's query set, its
/// identity and the state version it last told the client, and re-evaluates its queries on
/// `refresh` after a write or when time has moved: only those whose last run read something
/// the write changed.
class SyncSession {
public:
    SyncSession(BackendFunctions &functions, IdentityTokens &tokens, Timestamps &timestamps);

    struct Reply {
        /// Messages to send, in order.
        std::vector<Json> messages;
        /// Close the connection after sending them (FatalError, AuthError).
        bool close = false;
        /// A mutation ran: the writer needs its transition, and the connections whose queries
        /// read what it changed (`written`) need a refresh.
        bool wrote = false;
        /// What the mutation changed.
        Footprint written;
    };

    /// Handles one text frame from the client.
    Reply receive(const QByteArray &frame);

    /// Re-evaluates every query and returns a Transition carrying the results that changed,
    /// or none when nothing changed and `force` is false.
    std::optional<Json> refresh(bool force);
    /// The same for the queries whose last run read something in `changed` (and any not run
    /// yet); the others cannot have changed and are not run.
    std::optional<Json> refresh(const Footprint &changed, bool force);

    /// What the last runs of all the connection's queries read together.
    Footprint reads() const;
    /// Moves whenever `reads()` may have changed (a query ran, or the query set changed), so
    /// that a caller keeping an index of it rebuilds its entry only then.
    std::uint64_t readsVersion() const { return m_readsVersion; }

    /// The authenticated user, if any.
    const std::optional<QString> &user() const { return m_user; }

private:
    struct Query {
        QString udfPath;
        Json args;
        std::optional<Json> value;
        std::optional<QString> error;
        Footprint reads;
    };

    Reply modifyQuerySet(const Json &message);
    Reply authenticate(const Json &message);
    Reply mutation(const Json &message);
    Reply action(const Json &message);
    Json versionJson() const;
    /// Evaluates one query; the modification to send when its result differs from the last one.
    std::optional<Json> evaluate(std::uint32_t queryId, Query &query, bool always);
    std::optional<Json> refresh(const Footprint *changed, bool force);
    static Json arguments(const Json &message);

    BackendFunctions &m_functions;
    IdentityTokens &m_tokens;
    Timestamps &m_timestamps;
    std::map<std::uint32_t, Query> m_queries;
    std::optional<QString> m_user;
    std::uint32_t m_querySet = 0;
    std::uint32_t m_identity = 0;
    std::uint64_t m_ts = 0;
    std::uint64_t m_readsVersion = 0;
};

} // namespace zelko::devserver
