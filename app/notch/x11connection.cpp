/*
 * Wraps Qt's xcb connection for reading and writing window-manager properties and following the
 * compositing manager. `fromApplication()` fills in the connection, screen number and root window,
 * or leaves them empty off X11; each method checks the connection first, so an empty object does
 * nothing and returns empty values. Atom names are cached in a map that all copies share.
 * `watchCompositor` asks for XFixes selection events, which `compositorChange` decodes from the
 * events an `X11EventWatch` hands over.
 */
#include "app/notch/x11connection.h"

#include <QGuiApplication>

#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace zelko {

namespace {
template<typename T> using Reply = X11Reply<T>;
} // namespace

X11Connection X11Connection::fromApplication()
{
    X11Connection x;
    // `qGuiApp` is null before a QGuiApplication exists, and the native interface is null on
    // platforms other than xcb.
    auto *app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!app || !app->connection())
        return x;
    x.m_connection = app->connection();
    // The screen named by the display, as Qt connected to it.
    char *host = nullptr;
    int display = 0;
    // A null name makes xcb parse the DISPLAY variable, e.g. ":0.1" gives screen 1; if it cannot
    // be parsed, screen 0 is used.
    if (xcb_parse_display(nullptr, &host, &display, &x.m_screen) == 0)
        x.m_screen = 0;
    // The parse allocates the host name with malloc; it is not needed, and freeing null is
    // harmless.
    std::free(host);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x.m_connection));
    // Stepping stops at the last screen (`rem > 1`), so a screen number past the end picks the
    // last root instead of reading past the list.
    for (int i = 0; i < x.m_screen && screens.rem > 1; ++i)
        xcb_screen_next(&screens);
    x.m_root = screens.data->root;
    // Each connection made here starts a fresh cache; copies of the object share it through the
    // shared pointer.
    x.m_atoms = std::make_shared<std::unordered_map<std::string, xcb_atom_t>>();
    return x;
}

xcb_atom_t X11Connection::atom(const char *name) const
{
    if (!m_connection)
        return XCB_ATOM_NONE;
    if (const auto known = m_atoms->find(name); known != m_atoms->end())
        return known->second;
    // With only_if_exists 0 the server creates the atom if it is new; this blocks for one round
    // trip.
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection,
        xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    if (!reply)
        return XCB_ATOM_NONE; // a broken connection: ask again next time
    // Only successful answers are cached.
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
    // A property of another type or format reads as empty, e.g. a WINDOW property asked for as
    // CARDINAL.
    if (!reply || reply->format != 32 || reply->type != type)
        return {};
    const auto *data = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
    // The value length is in bytes, so three values give 12 bytes and three elements.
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
    // Each entry stays empty for a null window, an absent or mistyped property, or a failed
    // answer.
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
        // Pairs with a null window sent no request and have no answer to wait for.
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
    // Replaces the property with a single 32-bit value; the request is queued until the connection
    // is flushed.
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
    // `your_event_mask` is this client's own selection, e.g. having PropertyChange and adding
    // StructureNotify asks for both; if nothing new is added, no request is sent.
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

xcb_atom_t X11Connection::compositorSelection() const
{
    // Screen 0 gives "_NET_WM_CM_S0".
    return atom(("_NET_WM_CM_S" + std::to_string(m_screen)).c_str());
}

bool X11Connection::hasCompositor() const
{
    if (!m_connection)
        return false;
    Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, compositorSelection()), nullptr));
    // A compositing manager runs exactly while the selection has an owner; a failed answer counts
    // as none.
    return reply && reply->owner != XCB_NONE;
}

bool X11Connection::watchCompositor(xcb_window_t window) const
{
    if (!m_connection || !window)
        return false;
    const xcb_query_extension_reply_t *xfixes
        = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
    // Without the XFixes extension the server cannot report selection changes.
    if (!xfixes || !xfixes->present)
        return false;
    // The server takes XFixes requests only from a client that said which version it speaks
    // (Qt has, on this connection; saying it again costs one answer, once).
    Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(m_connection,
        xcb_xfixes_query_version(m_connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        nullptr));
    if (!version)
        return false;
    xcb_xfixes_select_selection_input(m_connection, window, compositorSelection(),
        XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
            | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
            | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // Flushing sends the selection request now instead of with the next request.
    flush();
    return true;
}

std::optional<bool> X11Connection::compositorChange(const xcb_generic_event_t *event) const
{
    if (!m_connection)
        return std::nullopt;
    const xcb_query_extension_reply_t *xfixes
        = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present
        || (event->response_type & 0x7f) != xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY)
        return std::nullopt;
    const auto *notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
    // Notifications about other selections, such as another screen's compositor, are ignored.
    if (notify->selection != compositorSelection())
        return std::nullopt;
    // Only a new owner means started; a cleared owner, a destroyed owner window or a closed owner
    // client mean stopped.
    return notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER
        && notify->owner != XCB_NONE;
}

void X11Connection::flush() const
{
    if (m_connection)
        xcb_flush(m_connection);
}

X11EventWatch::X11EventWatch(Handler handler) : m_handler(std::move(handler))
{
    // Requires the application object to exist, since it is used without a check.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11EventWatch::~X11EventWatch()
{
    // The application may already be gone when the watch is destroyed.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11EventWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    // Only xcb events are passed on, and returning false lets Qt handle every event as usual.
    if (eventType == "xcb_generic_event_t")
        m_handler(static_cast<const xcb_generic_event_t *>(message));
    return false;
}

} // namespace zelko
