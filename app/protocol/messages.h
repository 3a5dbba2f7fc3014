#pragma once

// Every message of the real-time protocol as a plain struct, with its JSON encoding in both
// directions: the client writes client messages and reads server messages; the local
// development backend does the opposite with the same functions.
//
// Writing keeps the wire's key order and leaves absent optional keys out. Reading is strict:
// required keys must be present and of their type, optional keys may be absent or null, keys
// not known here are ignored, and an unknown `type` is refused. Every refusal is a
// `ProtocolError`. Function arguments, results and error data are held in the plain value
// form of value.h; encoding and decoding convert them.

#include "BumpCore/jsondocument.h"
#include "app/protocol/value.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelko::protocol {

using QueryId = std::uint32_t;
using RequestId = std::uint32_t;

// ---- client to server ---------------------------------------------------------------------

struct Connect {
    QString sessionId;
    std::uint32_t connectionCount = 0;
    std::optional<QString> lastCloseReason;
    std::optional<Timestamp> maxObservedTimestamp;
    std::int64_t clientTs = 0;
    bool operator==(const Connect &) const = default;
};

/// Starts a query; `args` is the arguments object.
struct QueryAdd {
    QueryId queryId = 0;
    QString udfPath;
    Json args = Json::object();
    std::optional<QString> journal;
    std::optional<QString> componentPath;
    bool operator==(const QueryAdd &) const = default;
};

struct QueryRemove {
    QueryId queryId = 0;
    bool operator==(const QueryRemove &) const = default;
};

using QuerySetModification = std::variant<QueryAdd, QueryRemove>;

struct ModifyQuerySet {
    std::uint32_t baseVersion = 0;
    std::uint32_t newVersion = 0;
    std::vector<QuerySetModification> modifications;
    bool operator==(const ModifyQuerySet &) const = default;
};

/// A mutation request; `args` is the arguments object.
struct Mutation {
    RequestId requestId = 0;
    QString udfPath;
    Json args = Json::object();
    std::optional<QString> componentPath;
    bool operator==(const Mutation &) const = default;
};

/// An action request; the same fields as a mutation.
struct Action {
    RequestId requestId = 0;
    QString udfPath;
    Json args = Json::object();
    std::optional<QString> componentPath;
    bool operator==(const Action &) const = default;
};

struct Authenticate {
    enum class TokenType { user, admin, none };
    std::uint32_t baseVersion = 0;
    TokenType tokenType = TokenType::none;
    /// The token; present for `user` and `admin`.
    std::optional<QString> value;
    /// Only with `admin`: whom the administrator acts as (an object).
    std::optional<Json> actingAs;
    bool operator==(const Authenticate &) const = default;
};

struct Event {
    QString eventType;
    Json event;
    bool operator==(const Event &) const = default;
};

using ClientMessage = std::variant<Connect, ModifyQuerySet, Mutation, Action, Authenticate, Event>;

// ---- server to client ---------------------------------------------------------------------

struct StateVersion {
    std::uint32_t querySet = 0;
    std::uint32_t identity = 0;
    Timestamp ts = 0;
    bool operator==(const StateVersion &) const = default;
};

struct QueryUpdated {
    QueryId queryId = 0;
    /// The result in the plain form; read from a frame, it is kept as a tape until someone
    /// asks for its tree.
    JsonDocument value;
    std::vector<QString> logLines;
    std::optional<QString> journal;
    bool operator==(const QueryUpdated &) const = default;
};

struct QueryFailed {
    QueryId queryId = 0;
    QString errorMessage;
    std::vector<QString> logLines;
    std::optional<QString> journal;
    std::optional<Json> errorData;
    bool operator==(const QueryFailed &) const = default;
};

struct QueryRemoved {
    QueryId queryId = 0;
    bool operator==(const QueryRemoved &) const = default;
};

using StateModification = std::variant<QueryUpdated, QueryFailed, QueryRemoved>;

struct Transition {
    StateVersion startVersion;
    StateVersion endVersion;
    std::vector<StateModification> modifications;
    std::optional<std::int64_t> clientClockSkew;
    std::optional<std::int64_t> serverTs;
    bool operator==(const Transition &) const = default;
};

/// `result` is the return value on success and the error message (a string) on failure.
struct MutationResponse {
    RequestId requestId = 0;
    bool success = false;
    Json result;
    std::vector<QString> logLines;
    std::optional<Timestamp> ts;
    std::optional<Json> errorData;
    bool operator==(const MutationResponse &) const = default;
};

struct ActionResponse {
    RequestId requestId = 0;
    bool success = false;
    Json result;
    std::vector<QString> logLines;
    std::optional<Json> errorData;
    bool operator==(const ActionResponse &) const = default;
};

struct AuthError {
    QString error;
    std::optional<std::uint32_t> baseVersion;
    std::optional<bool> authUpdateAttempted;
    bool operator==(const AuthError &) const = default;
};

struct FatalError {
    QString error;
    bool operator==(const FatalError &) const = default;
};

struct TransitionChunk {
    QString chunk;
    std::uint32_t partNumber = 0;
    std::uint32_t totalParts = 0;
    QString transitionId;
    bool operator==(const TransitionChunk &) const = default;
};

struct Ping {
    bool operator==(const Ping &) const = default;
};

using ServerMessage = std::variant<Transition, MutationResponse, ActionResponse, AuthError,
    FatalError, TransitionChunk, Ping>;

// ---- encoding -----------------------------------------------------------------------------

Json encodeClientMessage(const ClientMessage &message);
/// One compact JSON text, as sent in a text frame.
std::string serializeClientMessage(const ClientMessage &message);
ClientMessage decodeClientMessage(Json message);
/// Reads one text frame; throws `ProtocolError` for invalid JSON or an unreadable message.
ClientMessage parseClientMessage(std::string_view frame);

Json encodeServerMessage(const ServerMessage &message);
std::string serializeServerMessage(const ServerMessage &message);
ServerMessage decodeServerMessage(Json message);
ServerMessage parseServerMessage(std::string_view frame);

/// The message's `type` text, for logs.
QString messageType(const ClientMessage &message);
QString messageType(const ServerMessage &message);

} // namespace zelko::protocol
