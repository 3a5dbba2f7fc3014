#include "app/notch/x11windowstate.h"

#include <algorithm>
#include <memory>

namespace zelko {

X11WindowState::X11WindowState(const X11Connection &x11, xcb_window_t window)
    : m_x11(x11), m_window(window)
{
    if (!m_x11.isValid())
        return;
    m_desktopAtom = m_x11.atom("_NET_WM_DESKTOP");
    m_currentDesktopAtom = m_x11.atom("_NET_CURRENT_DESKTOP");
    m_stateAtom = m_x11.atom("_NET_WM_STATE");
    // The workspace shown is a property of the root.
    m_x11.addEventMask(m_x11.root(), XCB_EVENT_MASK_PROPERTY_CHANGE);
    m_events = std::make_unique<X11EventWatch>([this](const xcb_generic_event_t *e) { handle(e); });
    followAncestors();
}

bool X11WindowState::isViewable() const
{
    return m_mapped && std::all_of(m_ancestors.begin(), m_ancestors.end(), [](const Ancestor &a) {
        return a.mapped;
    });
}

std::optional<std::uint32_t> X11WindowState::desktop()
{
    refresh(ownDesktop);
    return m_desktop;
}

std::optional<std::uint32_t> X11WindowState::currentDesktop()
{
    refresh(shownDesktop);
    return m_currentDesktop;
}

std::vector<xcb_atom_t> X11WindowState::windowManagerStates()
{
    refresh(managerStates);
    return m_states;
}

void X11WindowState::refresh(unsigned wanted)
{
    // Whatever else is out of date comes along: the trip is the cost, not the requests.
    if (!m_x11.isValid() || !(m_stale & wanted))
        return;
    const unsigned parts = m_stale;
    // Fresh from here: an event that comes after these answers makes a part out of date again.
    m_stale = 0;
    xcb_connection_t *c = m_x11.connection();
    std::optional<xcb_get_property_cookie_t> states;
    if (parts & managerStates)
        states = xcb_get_property(c, 0, m_window, m_stateAtom, XCB_ATOM_ATOM, 0, 1024);
    std::vector<std::pair<xcb_window_t, const char *>> reads;
    if (parts & ownDesktop)
        reads.emplace_back(m_window, "_NET_WM_DESKTOP");
    if (parts & shownDesktop)
        reads.emplace_back(m_x11.root(), "_NET_CURRENT_DESKTOP");
    const auto desktops = m_x11.cardinalsOf(reads);
    std::size_t next = 0;
    if (parts & ownDesktop)
        m_desktop = desktops[next++];
    if (parts & shownDesktop)
        m_currentDesktop = desktops[next++];
    if (states) {
        X11Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, *states, nullptr));
        m_states.clear();
        if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto *data = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
            m_states.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
        }
    }
}

void X11WindowState::followAncestors()
{
    // The window manager's frame (and any window between it and the root) hides ours when it
    // is unmapped, with no event on ours: its own map and unmap events say so.
    xcb_connection_t *c = m_x11.connection();
    std::vector<Ancestor> ancestors;
    xcb_window_t window = m_window;
    // A window manager nests a client a few levels deep at most; the bound only guards against
    // a server that answers nonsense.
    for (int depth = 0; depth < 16; ++depth) {
        X11Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree || tree->parent == XCB_WINDOW_NONE || tree->parent == tree->root)
            break;
        window = tree->parent;
        ancestors.push_back({ window, false });
    }
    // Follow first, then read: a change after the selection comes as an event, one before it
    // shows in the answer.
    const std::uint32_t follow = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    for (const Ancestor &a : ancestors)
        xcb_change_window_attributes(c, a.window, XCB_CW_EVENT_MASK, &follow);
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    cookies.push_back(xcb_get_window_attributes(c, m_window));
    for (const Ancestor &a : ancestors)
        cookies.push_back(xcb_get_window_attributes(c, a.window));
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        X11Reply<xcb_get_window_attributes_reply_t> reply(
            xcb_get_window_attributes_reply(c, cookies[i], nullptr));
        const bool mapped = reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
        if (i == 0)
            m_mapped = mapped;
        else
            ancestors[i - 1].mapped = mapped;
    }
    m_ancestors = std::move(ancestors);
}

void X11WindowState::mapChanged(xcb_window_t window, bool mapped)
{
    const bool wasViewable = isViewable();
    if (window == m_window) {
        m_mapped = mapped;
    } else {
        const auto it = std::find_if(m_ancestors.begin(), m_ancestors.end(),
            [window](const Ancestor &a) { return a.window == window; });
        if (it == m_ancestors.end())
            return;
        it->mapped = mapped;
    }
    if (!wasViewable && isViewable())
        m_becameViewable = true;
    changed();
}

void X11WindowState::handle(const xcb_generic_event_t *event)
{
    auto isOurs = [&](xcb_window_t w) {
        return w == m_window
            || std::any_of(m_ancestors.begin(), m_ancestors.end(),
                [w](const Ancestor &a) { return a.window == w; });
    };
    switch (event->response_type & 0x7f) {
    case XCB_MAP_NOTIFY:
        mapChanged(reinterpret_cast<const xcb_map_notify_event_t *>(event)->window, true);
        break;
    case XCB_UNMAP_NOTIFY:
        mapChanged(reinterpret_cast<const xcb_unmap_notify_event_t *>(event)->window, false);
        break;
    case XCB_REPARENT_NOTIFY:
    case XCB_DESTROY_NOTIFY: {
        // Put into a new frame or out of one, or a frame gone: the windows around ours are
        // others now.
        const xcb_window_t window = (event->response_type & 0x7f) == XCB_REPARENT_NOTIFY
            ? reinterpret_cast<const xcb_reparent_notify_event_t *>(event)->window
            : reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window;
        if (isOurs(window)) {
            const bool wasViewable = isViewable();
            followAncestors();
            if (!wasViewable && isViewable())
                m_becameViewable = true;
            changed();
        }
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (e->window == m_window && e->atom == m_desktopAtom) {
            m_stale |= ownDesktop;
            changed();
        } else if (e->window == m_window && e->atom == m_stateAtom) {
            // A change of the window manager's states alone shows and hides nothing.
            m_stale |= managerStates;
        } else if (e->window == m_x11.root() && e->atom == m_currentDesktopAtom) {
            m_stale |= shownDesktop;
            changed();
        }
        break;
    }
    default:
        break;
    }
}

void X11WindowState::changed()
{
    if (m_changePosted || !m_onChange)
        return;
    m_changePosted = true;
    QMetaObject::invokeMethod(
        &m_context,
        [this] {
            m_changePosted = false;
            if (m_onChange)
                m_onChange();
        },
        Qt::QueuedConnection);
}

} // namespace zelko
