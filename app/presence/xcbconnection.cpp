/*
 * Opens a private xcb connection, keeps its first screen's root window, and disconnects on
 * destruction; isUsable reports a broken connection, and atom interns names with one blocking
 * round trip.
 */
#include "app/presence/xcbconnection.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace zelko {

std::shared_ptr<XcbConnection> XcbConnection::open(const QByteArray &display)
{
    const char *name = display.isEmpty() ? nullptr : display.constData();
    // With no name given and no DISPLAY set there is nothing to reach, so no connection is tried.
    if (!name && !std::getenv("DISPLAY"))
        return nullptr;
    xcb_connection_t *connection = xcb_connect(name, nullptr);
    // xcb_connect hands back an errored connection object rather than null, which still has to be
    // disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::shared_ptr<XcbConnection>(new XcbConnection(connection, screens.data->root));
}

XcbConnection::XcbConnection(xcb_connection_t *connection, std::uint32_t root)
    : m_connection(connection), m_root(root)
{
}

XcbConnection::~XcbConnection()
{
    xcb_disconnect(m_connection);
}

bool XcbConnection::isUsable() const
{
    return xcb_connection_has_error(m_connection) == 0;
}

std::uint32_t XcbConnection::atom(const char *name) const
{
    const auto cookie
        = xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
    // A failed intern request gives 0, which XCB treats as no atom.
    if (!reply)
        return 0;
    const std::uint32_t atom = reply->atom;
    std::free(reply);
    return atom;
}

} // namespace zelko
