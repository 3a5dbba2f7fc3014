#include "app/presence/alsacaptureprobe.h"

#include "app/presence/fsscan.h"

#include <cstring>
#include <string>

namespace zelko {

namespace {

/// Whether a status file says the substream runs. A closed substream's file reads "closed";
/// an open one starts with "state: " and its state name.
bool statusSaysRunning(const std::string &path)
{
    char buffer[64];
    const auto length = readSmallFile(path, buffer, sizeof buffer - 1);
    if (length <= 0)
        return false;
    buffer[length] = '\0';
    static constexpr char running[] = "state: RUNNING";
    return std::strncmp(buffer, running, sizeof running - 1) == 0;
}

} // namespace

AlsaCaptureProbe::AlsaCaptureProbe(const QString &asoundDir) : m_root(asoundDir.toLocal8Bit()) { }

bool AlsaCaptureProbe::micInUse()
{
    const std::string root(m_root.constData(), m_root.size());
    bool found = false;
    forEachEntry(root, [&](const char *card) {
        if (std::strncmp(card, "card", 4) != 0)
            return true;
        const std::string cardDir = root + '/' + card;
        forEachEntry(cardDir, [&](const char *pcm) {
            // Capture devices end in "c" (pcm0c); playback ones in "p".
            const std::size_t n = std::strlen(pcm);
            if (std::strncmp(pcm, "pcm", 3) != 0 || n < 4 || pcm[n - 1] != 'c')
                return true;
            const std::string pcmDir = cardDir + '/' + pcm;
            forEachEntry(pcmDir, [&](const char *sub) {
                if (std::strncmp(sub, "sub", 3) == 0
                    && statusSaysRunning(pcmDir + '/' + sub + "/status"))
                    found = true;
                return !found;
            });
            return !found;
        });
        return !found;
    });
    return found;
}

} // namespace zelko
