#pragma once

namespace zelko {

/// The application's update checker.
class UpdaterPort {
public:
    virtual ~UpdaterPort() = default;

    /// A check the user asked for; what follows belongs to the updater.
    virtual void checkForUpdates() = 0;
};

} // namespace zelko
