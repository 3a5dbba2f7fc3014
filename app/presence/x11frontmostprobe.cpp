#include "app/presence/x11frontmostprobe.h"

#include "app/presence/conferencingapps.h"
#include "app/presence/xcbconnection.h"

#include <QByteArrayList>
#include <QStringList>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace zelko {

namespace {

/// The value of a property as raw bytes; empty when absent or unreadable.
QByteArray property(xcb_connection_t *c, xcb_window_t window, xcb_atom_t atom, xcb_atom_t type,
    std::uint32_t maxWords)
{
    const auto cookie = xcb_get_property(c, 0, window, atom, type, 0, maxWords);
    xcb_generic_error_t *error = nullptr;
    xcb_get_property_reply_t *reply = xcb_get_property_reply(c, cookie, &error);
    std::free(error); // a window that vanished meanwhile answers BadWindow
    if (!reply)
        return {};
    const int length = xcb_get_property_value_length(reply);
    QByteArray value(static_cast<const char *>(xcb_get_property_value(reply)), length);
    std::free(reply);
    return value;
}

} // namespace

X11FrontmostAppProbe::X11FrontmostAppProbe(std::shared_ptr<XcbConnection> connection)
    : m_connection(std::move(connection))
{
    if (!m_connection)
        return;
    m_activeAtom = m_connection->atom("_NET_ACTIVE_WINDOW");
    // Property changes on the root tell when the active window changes. The event mask is
    // this connection's own, so nobody else's selection is disturbed.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(
        m_connection->get(), m_connection->root(), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection->get());
}

void X11FrontmostAppProbe::drainEvents()
{
    xcb_connection_t *c = m_connection->get();
    while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
            if (notify->window == m_connection->root() && notify->atom == m_activeAtom)
                m_dirty = true;
        }
        std::free(event);
    }
}

void X11FrontmostAppProbe::lookUp()
{
    xcb_connection_t *c = m_connection->get();
    m_answer.reset();
    m_lastClass.clear();
    const QByteArray active = property(c, m_connection->root(), m_activeAtom, XCB_ATOM_WINDOW, 1);
    if (active.size() < 4)
        return;
    xcb_window_t window = 0;
    std::memcpy(&window, active.constData(), sizeof window);
    if (window == XCB_WINDOW_NONE)
        return; // between two windows, or the desktop itself is active
    // WM_CLASS is "instance\0class\0"; either name may identify the app.
    const QByteArray wmClass = property(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 64);
    const QList<QByteArray> names = wmClass.split('\0');
    QStringList seen;
    for (const QByteArray &name : names) {
        if (name.isEmpty())
            continue;
        const QString text = QString::fromLatin1(name);
        seen << text;
        if (!m_answer)
            m_answer = conferencingBundleId(text);
    }
    m_lastClass = seen.join(QLatin1Char('/'));
}

std::optional<QString> X11FrontmostAppProbe::frontmostBundleID()
{
    if (!m_connection || !m_connection->isUsable())
        return std::nullopt;
    drainEvents();
    if (m_dirty) {
        m_dirty = false;
        lookUp();
    }
    return m_answer;
}

} // namespace zelko
