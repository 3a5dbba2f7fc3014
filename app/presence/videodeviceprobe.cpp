#include "app/presence/videodeviceprobe.h"

#include "app/presence/fsscan.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zelko {

VideoDeviceProbe::VideoDeviceProbe(QString devDir, QString procDir)
    : m_devDir(devDir.toStdString()), m_procDir(procDir.toStdString())
{
}

std::vector<std::string> VideoDeviceProbe::devices() const
{
    std::vector<std::string> found;
    forEachEntry(m_devDir, [&](const char *name) {
        if (std::strncmp(name, "video", 5) == 0)
            found.push_back(m_devDir + '/' + name);
        return true;
    });
    return found;
}

bool VideoDeviceProbe::cameraInUse()
{
    const std::vector<std::string> nodes = devices();
    if (nodes.empty())
        return false;

    bool held = false;
    char target[256];
    forEachEntry(m_procDir, [&](const char *pid) {
        if (!std::isdigit(static_cast<unsigned char>(pid[0])))
            return true;
        const std::string fdDir = m_procDir + '/' + pid + "/fd";
        // Another user's descriptors cannot be listed; the folder then reads as empty.
        forEachEntry(fdDir, [&](const char *fd) {
            const std::string link = fdDir + '/' + fd;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0 || std::strncmp(target, m_devDir.c_str(), m_devDir.size()) != 0)
                return true;
            const std::string path(target, static_cast<std::size_t>(n));
            held = std::find(nodes.begin(), nodes.end(), path) != nodes.end();
            return !held;
        });
        return !held;
    });
    return held;
}

} // namespace zelko
