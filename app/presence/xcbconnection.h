#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>

struct xcb_connection_t;

namespace zelko {

/// A connection of the presence probes' own to the X server, apart from Qt's, so the probes
/// work whatever Qt platform plugin runs (and in tests without a Qt window). Requests are
/// answered over a local socket in well under a millisecond.
class XcbConnection {
public:
    /// Connects to `display` (the `DISPLAY` variable when empty); null when there is no X
    /// server to reach.
    static std::shared_ptr<XcbConnection> open(const QByteArray &display = {});
    ~XcbConnection();
    XcbConnection(const XcbConnection &) = delete;
    XcbConnection &operator=(const XcbConnection &) = delete;

    xcb_connection_t *get() const { return m_connection; }
    /// The first screen's root window.
    std::uint32_t root() const { return m_root; }
    /// False once the server has gone away; every query then answers "nothing".
    bool isUsable() const;
    /// The atom for `name`, or 0.
    std::uint32_t atom(const char *name) const;

private:
    XcbConnection(xcb_connection_t *connection, std::uint32_t root);
    xcb_connection_t *m_connection;
    std::uint32_t m_root;
};

} // namespace zelko
