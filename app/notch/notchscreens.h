#pragma once

#include "app/notch/notchgeometry.h"

#include <optional>

namespace zelko {

/// Measures the screen the notch lives on.
class NotchScreens {
public:
    virtual ~NotchScreens() = default;
    /// The main (primary) screen, or none when there is no screen.
    virtual std::optional<ScreenMetrics> mainScreen() const = 0;
};

} // namespace zelko
