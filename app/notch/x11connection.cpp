#include "app/notch/x11connection.h"

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace zelko {

namespace {
template<typename T> using Reply = X11Reply<T>;
} // namespace

X11Connection X11Connection::fromApplication()
{
    X11Connection x;
    auto *app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!app || !app->connection())
        return x;
    x.m_connection = app->connection();
    const xcb_setup_t *setup = xcb_get_setup(x.m_connection);
    x.m_root = xcb_setup_roots_iterator(setup).data->root;
    x.m_atoms = std::make_shared<std::unordered_map<std::string, xcb_atom_t>>();
    return x;
}

xcb_atom_t X11Connection::atom(const char *name) const
{
    if (!m_connection)
        return XCB_ATOM_NONE;
    if (const auto known = m_atoms->find(name); known != m_atoms->end())
        return known->second;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection,
        xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    if (!reply)
        return XCB_ATOM_NONE; // a broken connection: ask again next time
    m_atoms->emplace(name, reply->atom);
    return reply->atom;
}

std::vector<std::uint32_t> X11Connection::cardinals(
    xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const
{
    if (!m_connection || !window)
        return {};
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, 1024), nullptr));
    if (!reply || reply->format != 32 || reply->type != type)
        return {};
    const auto *data = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
    return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

std::optional<std::uint32_t> X11Connection::cardinal(
    xcb_window_t window, const char *property) const
{
    const auto values = cardinals(window, atom(property), XCB_ATOM_CARDINAL);
    if (values.empty())
        return std::nullopt;
    return values.front();
}

std::vector<std::optional<std::uint32_t>> X11Connection::cardinalsOf(
    const std::vector<std::pair<xcb_window_t, const char *>> &reads) const
{
    std::vector<std::optional<std::uint32_t>> values(reads.size());
    if (!m_connection)
        return values;
    // Send every request before waiting for the first answer: one trip to the server.
    std::vector<std::optional<xcb_get_property_cookie_t>> cookies(reads.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const auto &[window, property] = reads[i];
        if (window)
            cookies[i] = xcb_get_property(
                m_connection, 0, window, atom(property), XCB_ATOM_CARDINAL, 0, 1);
    }
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        if (!cookies[i])
            continue;
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(m_connection, *cookies[i], nullptr));
        if (reply && reply->format == 32 && reply->type == XCB_ATOM_CARDINAL
            && xcb_get_property_value_length(reply.get()) >= 4)
            values[i] = *static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
    }
    return values;
}

std::optional<xcb_window_t> X11Connection::windowProperty(
    xcb_window_t window, const char *property) const
{
    const auto values = cardinals(window, atom(property), XCB_ATOM_WINDOW);
    if (values.empty())
        return std::nullopt;
    return values.front();
}

QString X11Connection::utf8Property(xcb_window_t window, const char *property) const
{
    if (!m_connection || !window)
        return {};
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection,
        xcb_get_property(m_connection, 0, window, atom(property), atom("UTF8_STRING"), 0, 1024),
        nullptr));
    if (!reply || reply->format != 8)
        return {};
    return QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply.get())),
        xcb_get_property_value_length(reply.get()));
}

void X11Connection::setCardinal(
    xcb_window_t window, const char *property, std::uint32_t value) const
{
    if (!m_connection || !window)
        return;
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom(property),
        XCB_ATOM_CARDINAL, 32, 1, &value);
}

void X11Connection::addEventMask(xcb_window_t window, std::uint32_t mask) const
{
    if (!m_connection || !window)
        return;
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    if (!attributes)
        return;
    const std::uint32_t wanted = attributes->your_event_mask | mask;
    if (wanted != attributes->your_event_mask)
        xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &wanted);
}

QString X11Connection::windowManagerName() const
{
    // EWMH: the root names a check window, which names itself and the window manager.
    const auto check = windowProperty(m_root, "_NET_SUPPORTING_WM_CHECK");
    if (!check)
        return {};
    return utf8Property(*check, "_NET_WM_NAME");
}

bool X11Connection::hasCompositor() const
{
    if (!m_connection)
        return false;
    Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, atom("_NET_WM_CM_S0")), nullptr));
    return reply && reply->owner != XCB_NONE;
}

void X11Connection::flush() const
{
    if (m_connection)
        xcb_flush(m_connection);
}

} // namespace zelko
