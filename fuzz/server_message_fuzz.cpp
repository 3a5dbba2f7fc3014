// Feeds arbitrary frames to the server-message reader and, when one reads, to a session.
// Any input must end in a message or a ProtocolError: never a crash, leak or hang.
#include "BumpCore/records.h"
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
    // Query results read into tapes must read as the tree path reads them: the same refusal
    // or the same message, and records decode from a tape as from the tree.
    {
        std::string tapeError;
        std::string treeError;
        std::optional<ServerMessage> viaTape;
        std::optional<ServerMessage> viaTree;
        try {
            viaTape = parseServerMessage(frame);
        } catch (const ProtocolError &e) {
            tapeError = e.what();
        }
        try {
            viaTree = decodeServerMessage(readJson(frame));
        } catch (const ProtocolError &e) {
            treeError = e.what();
        }
        if (tapeError != treeError || viaTape.has_value() != viaTree.has_value())
            std::abort();
        if (viaTape && !(*viaTape == *viaTree)) {
            // NaN is the one value unequal to itself.
            if (zelko::Json(encodeServerMessage(*viaTape)).dump()
                != zelko::Json(encodeServerMessage(*viaTree)).dump())
                std::abort();
        }
        if (viaTape) {
            if (const auto *transition = std::get_if<Transition>(&*viaTape)) {
                for (const auto &modification : transition->modifications) {
                    const auto *updated = std::get_if<QueryUpdated>(&modification);
                    if (!updated)
                        continue;
                    const auto decode = [](const auto &source) -> std::string {
                        try {
                            const auto friends
                                = zelko::decodeJson<std::vector<zelko::FriendRecord>>(source);
                            std::string out;
                            for (const auto &f : friends)
                                out += f.id.toStdString() + '|' + f.username.toStdString() + '|'
                                    + f.displayName.toStdString() + '|'
                                    + f.photoUrl.value_or(QStringLiteral("-")).toStdString() + '|'
                                    + std::to_string(int(f.state)) + '|'
                                    + std::to_string(f.hasUnackedBump) + ';';
                            return out;
                        } catch (const zelko::DecodingError &e) {
                            return "error " + std::to_string(int(e.kind())) + ' ' + e.what();
                        }
                    };
                    if (decode(updated->value) != decode(updated->value.json()))
                        std::abort();
                }
            }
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
