/*
 * Adapts the real-time client to the `Backend` contract: named arguments become one JSON object,
 * subscriptions and mutations go to the shared client unchanged, and a friend request runs its
 * mutation on the client directly and decodes the answer.
 */
#include "app/connection/convexbackend.h"

namespace zelko {

Json ConvexBackend::encodeArgs(const BackendArgs &args)
{
    Json out = Json::object();
    for (const auto &[name, arg] : args) {
        const auto key = toJsonString(name);
        std::visit(
            [&](const auto &value) {
                using V = std::decay_t<decltype(value)>;
                // Each argument kind is matched at compile time; integers go out as doubles, so
                // 2^53 + 1 arrives as 2^53.
                if constexpr (std::is_same_v<V, QString>)
                    out[key] = toJsonString(value);
                else if constexpr (std::is_same_v<V, std::int64_t>)
                    out[key] = static_cast<double>(value);
                else if constexpr (std::is_same_v<V, std::nullptr_t>)
                    out[key] = nullptr;
                else
                    out[key] = value; // double, bool
            },
            arg.value());
    }
    return out;
}

JsonStream ConvexBackend::subscribeJson(QString name, BackendArgs args)
{
    return m_client.subscribe(name, encodeArgs(args));
}

QCoro::Task<Json> ConvexBackend::mutationJson(QString name, BackendArgs args)
{
    // No reference to the adapter is kept across the wait: the client is what runs it.
    ConvexClient &client = m_client;
    // Encoding happens before the client is called, so an unsupported value fails here rather than
    // on the wire.
    Json encoded = encodeArgs(args);
    co_return co_await client.mutation(std::move(name), std::move(encoded));
}

FriendRequestResult FriendRequestResult::fromJson(const Json &json)
{
    const JsonObjectReader reader(json);
    // "ok" must be present or decoding throws; "reason" may be absent.
    return FriendRequestResult { reader.required<bool>("ok"), reader.optional<QString>("reason") };
}

namespace {

QCoro::Task<FriendRequestResult> decodeFriendRequest(QCoro::Task<Json> call)
{
    // A failed mutation rethrows the client's error here, before any decoding.
    const Json result = co_await std::move(call);
    co_return decodeJson<FriendRequestResult>(result);
}

} // namespace

QCoro::Task<FriendRequestResult> requestFriend(ConvexClient &client, QString username)
{
    // Not a coroutine itself: the client is used only here, before anything is awaited.
    const BackendArgs args { { QStringLiteral("username"),
        BackendArg::string(std::move(username)) } };
    return decodeFriendRequest(
        client.mutation(QStringLiteral("friends:request"), ConvexBackend::encodeArgs(args)));
}

} // namespace zelko
