// Feeds arbitrary frames to the server-message reader and, when one reads, to a session.
// Any input must end in a message or a ProtocolError: never a crash, leak or hang.
#include "app/protocol/jsonreader.h"
#include "app/protocol/messages.h"
#include "app/protocol/syncsession.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace zelko::protocol;
    const std::string_view frame(reinterpret_cast<const char *>(data), size);

    // The frame reader must agree with nlohmann's parser on what is JSON and what it holds;
    // it refuses deeper nesting and a byte-order mark, which the reference accepts, and it
    // refuses a NUL byte anywhere, where the reference stops reading.
    {
        std::optional<zelko::Json> mine;
        bool tooDeep = false;
        try {
            mine = readJson(frame);
        } catch (const ProtocolError &e) {
            tooDeep
                = std::string_view(e.what()).find("nested too deeply") != std::string_view::npos;
        }
        const bool bom = frame.starts_with("\xEF\xBB\xBF");
        const zelko::Json reference
            = zelko::Json::parse(frame, nullptr, /*allow_exceptions=*/false);
        const bool nul = frame.find('\0') != std::string_view::npos;
        if (nul && mine)
            std::abort();
        if (!tooDeep && !bom && !nul) {
            if (mine.has_value() == reference.is_discarded())
                std::abort();
            if (mine && mine->dump() != reference.dump())
                std::abort();
        }
    }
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
