// Feeds arbitrary bytes to every record decoder: any input must either decode or throw a
// DecodingError (or be rejected as JSON), never crash.
#include "BumpCore/records.h"

#include <cstddef>
#include <cstdint>

using namespace zelko;

template<typename T>
static void tryDecode(const Json &json)
{
    try {
        (void)decodeJson<T>(json);
    } catch (const DecodingError &) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Json json = Json::parse(data, data + size, nullptr, false);
    if (json.is_discarded())
        return 0;
    tryDecode<std::vector<FriendRecord>>(json);
    tryDecode<std::optional<MeRecord>>(json);
    tryDecode<std::vector<InboxBump>>(json);
    tryDecode<std::vector<SentBump>>(json);
    tryDecode<SendResult>(json);
    tryDecode<HeartbeatResult>(json);
    tryDecode<InviteCreated>(json);
    tryDecode<RedeemResult>(json);
    tryDecode<UsernameAvailability>(json);
    try {
        for (const auto &f : decodeJson<std::vector<FriendRecord>>(json)) {
            const auto friendValue = f.asFriend();
            (void)friendValue.initials();
            (void)friendValue.shortName();
        }
    } catch (const DecodingError &) {
    }
    return 0;
}
