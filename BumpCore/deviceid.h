#pragma once

#include "platform/userdefaults.h"

#include <QString>

namespace zelko {

/// This installation's stable identifier: a random UUID in lower case, created once and kept
/// in the user defaults under "deviceId".
class DeviceID {
public:
    /// The stored identifier, unchanged (whatever text is there, even an empty one); when none
    /// is stored, a new one is made and stored.
    static QString current(UserDefaults &defaults);

    DeviceID() = delete;
};

} // namespace zelko
