#pragma once

#include "app/presence/presenceprobes.h"

#include <memory>

namespace zelko {

class XcbConnection;

/// Idle time from the X server's screen-saver extension: milliseconds since the last input
/// of any kind, one round trip to the server. 0 without an X server or the extension.
class X11IdleProbe final : public IdleProbe {
public:
    explicit X11IdleProbe(std::shared_ptr<XcbConnection> connection);
    double idleSeconds() override;

private:
    std::shared_ptr<XcbConnection> m_connection;
};

} // namespace zelko
