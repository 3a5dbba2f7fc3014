#include "app/presence/videodeviceprobe.h"

#include "app/presence/fsscan.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zelko {

namespace {

bool isVideoNode(const char *name)
{
    return std::strncmp(name, "video", 5) == 0;
}

constexpr std::uint32_t nodeEvents = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;
constexpr std::uint32_t folderEvents
    = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;

} // namespace

VideoDeviceProbe::VideoDeviceProbe(const QString &devDir, const QString &procDir, Mode mode)
    : m_devDir(devDir.toStdString()), m_procDir(procDir.toStdString())
{
    if (mode == Mode::followOpens) {
        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotify >= 0 && ::inotify_add_watch(m_inotify, m_devDir.c_str(), folderEvents) < 0) {
            ::close(m_inotify);
            m_inotify = -1;
        }
    }
}

VideoDeviceProbe::~VideoDeviceProbe()
{
    if (m_inotify >= 0)
        ::close(m_inotify);
}

std::vector<std::string> VideoDeviceProbe::devices() const
{
    std::vector<std::string> found;
    forEachEntry(m_devDir, [&](const char *name) {
        if (isVideoNode(name))
            found.push_back(m_devDir + '/' + name);
        return true;
    });
    return found;
}

bool VideoDeviceProbe::scan(const std::vector<std::string> &nodes)
{
    if (nodes.empty())
        return false;
    ++m_scans;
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

bool VideoDeviceProbe::watch(const std::vector<std::string> &nodes)
{
    // Adding a watch that exists already only renews it.
    for (const std::string &node : nodes) {
        if (::inotify_add_watch(m_inotify, node.c_str(), nodeEvents) < 0)
            return false; // e.g. a node this user may not read
    }
    return true;
}

void VideoDeviceProbe::drain(bool &opened, bool &changed)
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n <= 0)
            return; // EAGAIN: nothing more for now
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Events with a name are the folder's: only video nodes coming or going matter.
            // Of a node's own events, an open says "in use" by itself; a last close, or the
            // watch ending with the node, asks for a scan. A lost queue asks for one too.
            const bool folderEntry = event->len > 0;
            if (folderEntry && !(event->mask & IN_Q_OVERFLOW))
                changed = changed || isVideoNode(event->name);
            else if (!folderEntry && (event->mask & IN_OPEN))
                opened = true;
            else
                changed = true;
        }
    }
}

bool VideoDeviceProbe::cameraInUse()
{
    const auto scanNow = [this] { return scan(devices()); };
    if (m_inotify < 0)
        return scanNow();

    bool opened = false;
    drain(opened, m_dirty);
    if (m_dirty) {
        // Watches first, so an open or close during the scan is seen next time.
        const std::vector<std::string> nodes = devices();
        if (!watch(nodes)) {
            ::close(m_inotify);
            m_inotify = -1;
            return scan(nodes);
        }
        m_dirty = false;
        m_held = scan(nodes);
    } else if (opened) {
        m_held = true;
    }
    return m_held;
}

} // namespace zelko
