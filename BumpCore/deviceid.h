#pragma once

#include "platform/userdefaults.h"

#include <QString>

namespace zelko {

/// This installation's stable identifier: a random UUID in lower case, created once and kept
/// in the user defaults under "deviceId".
class DeviceID {
public:
    /// The longest identifier the backend takes, in UTF-16 code units.
    static constexpr qsizetype maxLength = 200;

    /// The stored identifier, unchanged (an upper-case one stays upper-case). When none is
    /// stored, or the stored one is something the backend refuses (see `usable`), a new one is
    /// made and stored.
    static QString current(UserDefaults &defaults);

    /// Whether the backend takes `id` as a device: 1 to `maxLength` code units and no control
    /// characters.
    static bool usable(const QString &id);

    DeviceID() = delete;
};

} // namespace zelko
