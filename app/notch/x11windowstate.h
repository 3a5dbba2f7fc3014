#pragma once

#include "app/notch/x11connection.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zelko {

/// What the X server says of one top-level window, kept from the server's own events instead
/// of asked for each time: whether the window is viewable (it and every window the window
/// manager put around it are mapped), the workspace it is on, the workspace shown, and its
/// window-manager states.
///
/// The map states come straight from the map and unmap events of the window (Qt selects them
/// on its windows) and of every window around it (selected here whenever the window manager
/// reparents it). Property values are not in their events: a property that an event reported
/// changed (or that was never read) is read again when asked for, all of them in one trip to
/// the server. So asking while nothing happens costs nothing: the X server, not a timer, says
/// when something changed.
class X11WindowState final {
public:
    /// Follows `window` on `x11`, which must be the application's connection (its events come
    /// through Qt's native event filters).
    X11WindowState(const X11Connection &x11, xcb_window_t window);
    X11WindowState(const X11WindowState &) = delete;
    X11WindowState &operator=(const X11WindowState &) = delete;

    /// Whether the window and every window around it are mapped.
    bool isViewable() const;
    /// Whether the window became viewable since the last call (and so was shown at least for
    /// a moment, whatever it is now).
    bool takeBecameViewable() { return std::exchange(m_becameViewable, false); }
    /// Its `_NET_WM_DESKTOP`, if set.
    std::optional<std::uint32_t> desktop();
    /// The root's `_NET_CURRENT_DESKTOP`, if set.
    std::optional<std::uint32_t> currentDesktop();
    /// Its `_NET_WM_STATE` atoms.
    std::vector<xcb_atom_t> windowManagerStates();

    /// Told, on a later turn of the event loop and once for a burst of events, that the server
    /// reported a change that may have hidden the window or moved it off the workspace shown.
    void setOnChange(std::function<void()> handler) { m_onChange = std::move(handler); }

private:
    enum Property : unsigned {
        ownDesktop = 1u << 0,
        shownDesktop = 1u << 1,
        managerStates = 1u << 2,
    };
    struct Ancestor {
        xcb_window_t window;
        bool mapped;
    };
    /// Reads the properties in `wanted` that are out of date, with the others that are, in one
    /// trip.
    void refresh(unsigned wanted);
    /// Finds the windows between ours and the root, follows their map and unmap events and
    /// reads their map states (and ours).
    void followAncestors();
    /// A map state changed: `mapped` for `window`, if it is ours or around ours.
    void mapChanged(xcb_window_t window, bool mapped);
    void handle(const xcb_generic_event_t *event);
    void changed();

    X11Connection m_x11;
    xcb_window_t m_window = 0;
    xcb_atom_t m_desktopAtom = 0;
    xcb_atom_t m_currentDesktopAtom = 0;
    xcb_atom_t m_stateAtom = 0;

    bool m_mapped = false;
    std::vector<Ancestor> m_ancestors;
    bool m_becameViewable = false;

    unsigned m_stale = ownDesktop | shownDesktop | managerStates;
    std::optional<std::uint32_t> m_desktop;
    std::optional<std::uint32_t> m_currentDesktop;
    std::vector<xcb_atom_t> m_states;

    std::unique_ptr<X11EventWatch> m_events;
    std::function<void()> m_onChange;
    /// Where the queued change notification goes: destroyed with the follower, it drops a
    /// notification still waiting.
    QObject m_context;
    bool m_changePosted = false;
};

} // namespace zelko
