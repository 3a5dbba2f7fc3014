#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

namespace zelko {

/// The application's connection to the X server, with the few window-manager (EWMH) reads
/// and writes the notch needs. Empty (`isValid()` false) when the application does not run
/// on X11; every operation then does nothing.
class X11Connection {
public:
    /// The connection Qt's xcb platform uses, if it is the platform in use.
    static X11Connection fromApplication();

    bool isValid() const { return m_connection != nullptr; }
    xcb_connection_t *connection() const { return m_connection; }
    xcb_window_t root() const { return m_root; }

    xcb_atom_t atom(const char *name) const;
    /// The 32-bit values of `property` on `window`, empty when it is absent.
    std::vector<std::uint32_t> cardinals(
        xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const;
    std::optional<std::uint32_t> cardinal(xcb_window_t window, const char *property) const;
    std::optional<xcb_window_t> windowProperty(xcb_window_t window, const char *property) const;
    QString utf8Property(xcb_window_t window, const char *property) const;
    void setCardinal(xcb_window_t window, const char *property, std::uint32_t value) const;
    /// Adds `mask` to the events this client receives from `window`, keeping those it had.
    void addEventMask(xcb_window_t window, std::uint32_t mask) const;
    /// The name the running EWMH window manager gives itself; empty without one.
    QString windowManagerName() const;
    /// Whether a compositing manager runs on the default screen.
    bool hasCompositor() const;
    void flush() const;

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
};

} // namespace zelko
