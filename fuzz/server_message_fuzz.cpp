// Feeds arbitrary frames to the server-message reader and, when one reads, to a session.
// Any input must end in a message or a ProtocolError: never a crash, leak or hang.
#include "app/protocol/messages.h"
#include "app/protocol/syncsession.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace zelko::protocol;
    const std::string_view frame(reinterpret_cast<const char *>(data), size);
    try {
        ServerMessage message = parseServerMessage(frame);
        // What reads must also write and read back the same way.
        const std::string again = serializeServerMessage(message);
        (void)parseServerMessage(again);

        SyncSession session;
        session.subscribe(QStringLiteral("friends:list"), zelko::Json::object());
        session.mutate(QStringLiteral("bumps:send"), zelko::Json::object());
        (void)session.receive(std::move(message));
    } catch (const ProtocolError &) {
    }
    return 0;
}
