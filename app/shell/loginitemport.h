#pragma once

namespace zelko {

/// The application's registration to open when the user logs in.
class LoginItemPort {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    virtual ~LoginItemPort() = default;

    virtual Status status() const = 0;
    /// Registers the application; throws when that fails.
    virtual void registerItem() = 0;
    /// Removes the registration; throws when that fails.
    virtual void unregisterItem() = 0;
};

} // namespace zelko
