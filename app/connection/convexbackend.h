#pragma once

#include "BumpCore/backend.h"
#include "app/connection/convexclient.h"

#include <optional>

namespace zelko {

/// The `Backend` contract on the real-time client: converts arguments, hands out the client's
/// subscription streams and passes mutations straight through.
class ConvexBackend final : public Backend {
public:
    /// `client` is shared with the shell, which logs in and out with it; it must outlive the
    /// adapter.
    explicit ConvexBackend(ConvexClient &client) : m_client(client) { }

    ConvexClient &client() const { return m_client; }

    /// Named arguments as the client's argument object: texts, booleans and floats stay;
    /// integers become floats (beyond 2^53 they lose precision); null stays JSON null.
    static Json encodeArgs(const BackendArgs &args);

    /// The client's stream: every result in order, ended with the client's error at the first
    /// failure; releasing it removes the query once no other stream uses it.
    JsonStream subscribeJson(QString name, BackendArgs args) override;
    /// The client's mutation, unretried; its result or its error as they come.
    QCoro::Task<Json> mutationJson(QString name, BackendArgs args) override;

private:
    ConvexClient &m_client;
};

/// What `friends:request` answers.
struct FriendRequestResult {
    bool ok = false;
    std::optional<QString> reason;

    static FriendRequestResult fromJson(const Json &json);
    bool operator==(const FriendRequestResult &) const = default;
};

/// Asks `username` to be friends: `friends:request`, run directly on the client (not through
/// the `Backend` contract) with the adapter's argument conversion. Throws the client's error
/// or a `DecodingError`.
QCoro::Task<FriendRequestResult> requestFriend(ConvexClient &client, QString username);

} // namespace zelko
