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
/// The scan is skipped when no video device exists, so a machine without a camera pays one
/// folder listing per evaluation.
class VideoDeviceProbe final : public CameraProbe {
public:
    /// `devDir` holds the device nodes, `procDir` the process folders; tests give fixture
    /// trees shaped like them.
    explicit VideoDeviceProbe(
        QString devDir = QStringLiteral("/dev"), QString procDir = QStringLiteral("/proc"));

    bool cameraInUse() override;

    /// The device paths present now (e.g. "/dev/video0").
    std::vector<std::string> devices() const;

private:
    std::string m_devDir;
    std::string m_procDir;
};

} // namespace zelko
