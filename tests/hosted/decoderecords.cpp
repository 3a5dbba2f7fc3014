// Decodes backend results with the application's own strict record decoders, so the backend
// tests can show that what their functions answer is what the application reads.
// Reads one JSON list from standard input: [{"function": "friends:list", "result": ...}, ...].
// Prints one line per result that fails to decode and exits 1 if any did, 0 otherwise.
#include "BumpCore/backend.h"
#include "BumpCore/json.h"
#include "BumpCore/records.h"

#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace zelko;

namespace {

/// The answer of `friends:request`: `ok` and an optional `reason`.
struct RequestResult {
    static RequestResult fromJson(const Json &json)
    {
        const JsonObjectReader reader(json);
        reader.required<bool>("ok");
        reader.optional<QString>("reason");
        return {};
    }
};

template<typename T> void decodeAs(const Json &json)
{
    decodeJson<T>(json);
}

const std::map<std::string, std::function<void(const Json &)>> &decoders()
{
    static const std::map<std::string, std::function<void(const Json &)>> table {
        { "friends:list", decodeAs<std::vector<FriendRecord>> },
        { "auth:me", decodeAs<std::optional<MeRecord>> },
        { "bumps:inbox", decodeAs<std::vector<InboxBump>> },
        { "bumps:sent", decodeAs<std::vector<SentBump>> },
        { "users:isUsernameAvailable", decodeAs<UsernameAvailability> },
        { "bumps:send", decodeAs<SendResult> },
        { "bumps:ack", decodeAs<NoResult> },
        { "invites:create", decodeAs<InviteCreated> },
        { "invites:redeem", decodeAs<RedeemResult> },
        { "friends:remove", decodeAs<NoResult> },
        { "friends:request", decodeAs<RequestResult> },
        { "presence:heartbeat", decodeAs<HeartbeatResult> },
        { "presence:leave", decodeAs<NoResult> },
        { "users:photoUploadUrl", decodeAs<QString> },
        { "users:updateProfile", decodeAs<NoResult> },
    };
    return table;
}

} // namespace

int main()
{
    const std::string input { std::istreambuf_iterator<char>(std::cin), {} };
    const Json list = Json::parse(input, nullptr, false);
    if (!list.is_array()) {
        std::cout << "input is not a JSON list\n";
        return 2;
    }
    int failures = 0;
    for (const Json &item : list) {
        const std::string function = item.value("function", "");
        const auto decoder = decoders().find(function);
        if (decoder == decoders().end()) {
            std::cout << function << ": no decoder for this function\n";
            ++failures;
            continue;
        }
        try {
            decoder->second(item.at("result"));
        } catch (const std::exception &e) {
            std::cout << function << ": " << e.what() << " in " << item.at("result").dump() << "\n";
            ++failures;
        }
    }
    std::cout << list.size() - failures << " decoded, " << failures << " failed\n";
    return failures == 0 ? 0 : 1;
}
