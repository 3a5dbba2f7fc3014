#pragma once

#include "app/presence/presenceprobes.h"

#include <QString>

namespace zelko {

/// The microphone without a sound server: whether any ALSA capture substream is running,
/// from the kernel's status files (`card*/pcm*c/sub*/status` under `/proc/asound`), whose
/// first line says `state: RUNNING` while a program records from it.
class AlsaCaptureProbe final : public MicrophoneProbe {
public:
    /// `asoundDir` is the folder holding the `card*` folders; tests give a fixture tree.
    explicit AlsaCaptureProbe(const QString &asoundDir = QStringLiteral("/proc/asound"));

    bool micInUse() override;

private:
    QByteArray m_root;
};

} // namespace zelko
