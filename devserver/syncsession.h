#pragma once

#include "BumpCore/json.h"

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
/// `refresh` after any write or when time has moved.
class SyncSession {
public:
    SyncSession(BackendFunctions &functions, IdentityTokens &tokens, Timestamps &timestamps);

    struct Reply {
        /// Messages to send, in order.
        std::vector<Json> messages;
        /// Close the connection after sending them (FatalError, AuthError).
        bool close = false;
        /// A mutation changed the store: every connection's queries need a refresh.
        bool wrote = false;
    };

    /// Handles one text frame from the client.
    Reply receive(const QByteArray &frame);

    /// Re-evaluates every query and returns a Transition carrying the results that changed,
    /// or none when nothing changed and `force` is false.
    std::optional<Json> refresh(bool force);

    /// The authenticated user, if any.
    const std::optional<QString> &user() const { return m_user; }

private:
    struct Query {
        QString udfPath;
        Json args;
        std::optional<Json> value;
        std::optional<QString> error;
    };

    Reply modifyQuerySet(const Json &message);
    Reply authenticate(const Json &message);
    Reply mutation(const Json &message);
    Reply action(const Json &message);
    Json versionJson() const;
    /// Evaluates one query; the modification to send when its result differs from the last one.
    std::optional<Json> evaluate(std::uint32_t queryId, Query &query, bool always);
    static Json arguments(const Json &message);

    BackendFunctions &m_functions;
    IdentityTokens &m_tokens;
    Timestamps &m_timestamps;
    std::map<std::uint32_t, Query> m_queries;
    std::optional<QString> m_user;
    std::uint32_t m_querySet = 0;
    std::uint32_t m_identity = 0;
    std::uint64_t m_ts = 0;
};

} // namespace zelko::devserver
