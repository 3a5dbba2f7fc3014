#pragma once

#include "app/presence/presenceprobes.h"

#include <QString>

#include <string>
#include <vector>

namespace zelko {

/// The camera: whether some process holds a video4linux capture device (`/dev/video*`) open,
/// found by the targets of the processes' descriptor links (`/proc/<pid>/fd/*`). Linux keeps
/// no "in use" flag for these devices, so this is the one general answer; a user sees only
/// their own processes' descriptors, which is where a conferencing app runs.
///
/// That scan reads every descriptor of every process (milliseconds), too much for every
/// evaluation. So by default the probe watches the device nodes with inotify, which reports
/// every open and every last close of a node by any process, and the folder for devices
/// coming and going: an open means "in use" at once, and only a close or a device change
/// costs a new scan. Where the nodes cannot be watched it scans at each question. Without
/// any video device it answers at once.
class VideoDeviceProbe final : public CameraProbe {
public:
    enum class Mode {
        /// Scan only when the watched nodes report a change.
        followOpens,
        /// Scan at each question (fixture trees whose links change without an open).
        scanEachTime,
    };

    /// `devDir` holds the device nodes, `procDir` the process folders; tests give their own.
    explicit VideoDeviceProbe(const QString &devDir = QStringLiteral("/dev"),
        const QString &procDir = QStringLiteral("/proc"), Mode mode = Mode::followOpens);
    ~VideoDeviceProbe() override;
    VideoDeviceProbe(const VideoDeviceProbe &) = delete;
    VideoDeviceProbe &operator=(const VideoDeviceProbe &) = delete;

    bool cameraInUse() override;

    /// The device paths present now (e.g. "/dev/video0").
    std::vector<std::string> devices() const;
    /// How many times the processes' descriptors were scanned.
    int scanCount() const { return m_scans; }

private:
    bool scan(const std::vector<std::string> &nodes);
    bool watch(const std::vector<std::string> &nodes);
    void drain(bool &opened, bool &changed);

    std::string m_devDir;
    std::string m_procDir;
    int m_inotify = -1;
    bool m_dirty = true;
    bool m_held = false;
    int m_scans = 0;
};

} // namespace zelko
