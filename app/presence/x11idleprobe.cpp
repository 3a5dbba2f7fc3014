/*
 * Answers idle time with one screen-saver query on the shared connection's root window, turning
 * the server's milliseconds since the last input into seconds; a missing connection or a failed
 * query answers 0.
 */
#include "app/presence/x11idleprobe.h"

#include "app/presence/xcbconnection.h"

#include <xcb/screensaver.h>

#include <cstdlib>

namespace zelko {

X11IdleProbe::X11IdleProbe(std::shared_ptr<XcbConnection> connection)
    : m_connection(std::move(connection))
{
}

double X11IdleProbe::idleSeconds()
{
    if (!m_connection || !m_connection->isUsable())
        return 0;
    xcb_connection_t *c = m_connection->get();
    const auto cookie = xcb_screensaver_query_info(c, m_connection->root());
    xcb_generic_error_t *error = nullptr;
    auto *reply = xcb_screensaver_query_info_reply(c, cookie, &error);
    std::free(error);
    if (!reply)
        return 0; // no such extension, or the server went away
    // Dividing by 1000.0 keeps the fraction, so 90500 ms reads as 90.5 seconds.
    const double idle = reply->ms_since_user_input / 1000.0;
    std::free(reply);
    return idle;
}

} // namespace zelko
