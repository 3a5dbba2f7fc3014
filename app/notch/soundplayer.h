#pragma once

#include <QString>

namespace zelko {

/// Plays short sounds without blocking. The desktop one is `QtSoundPlayer`.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    /// Plays the application's own sound `name` (for example "bump2"); false, playing
    /// nothing, when the application has no such sound or it cannot be decoded.
    virtual bool playBundled(const QString &name) = 0;
    /// Plays the sound `name` of the desktop's sound theme; false when there is none.
    virtual bool playSystem(const QString &name) = 0;
};

} // namespace zelko
