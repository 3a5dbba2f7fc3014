#pragma once

#include "app/presence/presenceprobes.h"

#include <QByteArray>

#include <memory>

namespace zelko {

/// The microphone through the sound server (PulseAudio, or PipeWire through its PulseAudio
/// interface): whether the default source is running, i.e. some program records from it.
///
/// The probe keeps one connection to the server, driven by the GLib main loop that Qt's
/// event loop runs on Linux, and follows the server's change events, so an answer costs no
/// call to the server at all. A sink's monitor is no microphone: a default source that is
/// one counts as off. While no server can be reached, the fallback (the ALSA status files)
/// answers, and a new connection is tried every 30 seconds.
class PulseMicrophoneProbe final : public MicrophoneProbe {
public:
    /// `server` is a PulseAudio server address ("unix:/path"); empty means the user's default.
    explicit PulseMicrophoneProbe(
        std::unique_ptr<MicrophoneProbe> fallback, QByteArray server = {});
    ~PulseMicrophoneProbe() override;
    PulseMicrophoneProbe(const PulseMicrophoneProbe &) = delete;
    PulseMicrophoneProbe &operator=(const PulseMicrophoneProbe &) = delete;

    bool micInUse() override;

    /// Whether the connection is up and the default source has been looked up.
    bool isConnected() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace zelko
