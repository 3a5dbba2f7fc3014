#include "app/notch/notchpanel.h"

#include "BumpUI/notchcontentview.h"
#include "app/notch/logging.h"

#include <QCursor>
#include <QMouseEvent>
#include <QWindow>

#include <xcb/shape.h>

#include <algorithm>
#include <array>
#include <vector>

namespace zelko {

namespace {
constexpr std::uint32_t allDesktops = 0xFFFFFFFF;
} // namespace

NotchPanel::NotchPanel(NotchModel &model, const QRect &frame, PhotoCache *photos)
    : QWidget(nullptr,
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
            | Qt::NoDropShadowWindowHint)
    , m_x11(X11Connection::fromApplication())
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_X11NetWmWindowTypeUtility);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setWindowTitle(QStringLiteral("zelko"));

    m_view = new NotchContentView(model, photos, this);
    m_view->installEventFilter(this);
    setGeometry(frame);
    m_view->setGeometry(rect());
    // The X window exists from here on, so its properties can be set before it is mapped.
    winId();
    windowHandle()->installEventFilter(this);
    if (m_x11.isValid()) {
        // Watched before it is asked for, so that no change between the two goes unseen.
        if (m_x11.watchCompositor(x11Window()))
            m_x11Events = std::make_unique<X11EventWatch>([this](const xcb_generic_event_t *e) {
                const auto running = m_x11.compositorChange(e);
                if (!running || *running == m_compositor)
                    return;
                m_compositor = *running;
                qCInfo(lcNotch) << (m_compositor ? "a compositing manager started"
                                                 : "the compositing manager stopped");
                applyBoundingShape();
            });
        m_compositor = m_x11.hasCompositor();
        m_state = std::make_unique<X11WindowState>(m_x11, x11Window());
        m_state->setOnChange([this] { windowStateChanged(); });
    }
}

NotchPanel::~NotchPanel() = default;

xcb_window_t NotchPanel::x11Window() const
{
    return xcb_window_t(const_cast<NotchPanel *>(this)->winId());
}

void NotchPanel::prepareUnmappedWindow()
{
    if (!m_x11.isValid())
        return;
    const xcb_window_t window = x11Window();
    // On every workspace: openbox has no sticky state, but honours the "all desktops" value.
    m_x11.setCardinal(window, "_NET_WM_DESKTOP", allDesktops);
    // Out of the task bar, the pager and (with them) the window switcher. Qt keeps states it
    // finds on an unmapped window and adds its own (above) when it maps it.
    const std::vector<xcb_atom_t> states { m_x11.atom("_NET_WM_STATE_SKIP_TASKBAR"),
        m_x11.atom("_NET_WM_STATE_SKIP_PAGER"), m_x11.atom("_NET_WM_STATE_ABOVE") };
    xcb_change_property(m_x11.connection(), XCB_PROP_MODE_REPLACE, window,
        m_x11.atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, uint32_t(states.size()), states.data());
    m_x11.flush();
}

void NotchPanel::setFrame(const QRect &frame)
{
    if (frame == geometry())
        return;
    setGeometry(frame);
}

void NotchPanel::resizeEvent(QResizeEvent *event)
{
    m_view->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void NotchPanel::orderFront()
{
    if (!QWidget::isVisible()) {
        prepareUnmappedWindow();
        show();
        // Until the window manager has shown it, what the server reports is on the way.
        if (m_state) {
            m_state->takeBecameViewable();
            m_remapping = true;
        }
    }
    raise();
    // The shapes are set again once the window manager has mapped the window (Expose).
}

void NotchPanel::orderOut()
{
    hide();
}

void NotchPanel::refront()
{
    if (QWidget::isVisible() && isVisible()) {
        // Mapped: raise it and mend what the window manager may have lost, without the
        // unmap and map that would make the window manager forget it and the pointer leave.
        ensureWindowManagerState();
        raise();
        m_x11.flush();
        return;
    }
    // Unmapped behind Qt's back (or hidden): withdraw it fully, then map it afresh.
    if (QWidget::isVisible())
        hide();
    orderFront();
}

void NotchPanel::setOnMaybeHidden(std::function<void()> handler)
{
    m_onMaybeHidden = std::move(handler);
}

void NotchPanel::windowStateChanged()
{
    // Hidden on purpose: nothing to bring back.
    if (!QWidget::isVisible())
        return;
    // Until the window manager has shown what `orderFront()` mapped, the window passes through
    // being unmapped and reparented: no reason to bring it back.
    const bool shownSince = m_state->takeBecameViewable() || m_state->isViewable();
    if (m_remapping) {
        if (!shownSince)
            return;
        m_remapping = false;
    }
    if (m_onMaybeHidden)
        m_onMaybeHidden();
}

void NotchPanel::ensureWindowManagerState()
{
    if (!m_x11.isValid())
        return;
    // A window manager erases these properties when a window is withdrawn; one that is
    // mapped again before the window manager saw it go may come back without them. Ask the
    // window manager through the root window, as EWMH wants for a managed window.
    const xcb_window_t window = x11Window();
    auto send = [&](const char *message, std::array<std::uint32_t, 5> values) {
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = m_x11.atom(message);
        std::copy(values.begin(), values.end(), event.data.data32);
        xcb_send_event(m_x11.connection(), 0, m_x11.root(),
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char *>(&event));
    };
    if (m_state->desktop() != allDesktops)
        send("_NET_WM_DESKTOP", { allDesktops, 1, 0, 0, 0 });
    const auto states = m_state->windowManagerStates();
    constexpr std::uint32_t add = 1;
    for (const char *name :
        { "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER" }) {
        const xcb_atom_t state = m_x11.atom(name);
        if (std::find(states.begin(), states.end(), state) == states.end())
            send("_NET_WM_STATE", { add, state, 0, 1, 0 });
    }
    m_x11.flush();
}

void NotchPanel::redisplay()
{
    m_view->update();
}

bool NotchPanel::isVisible() const
{
    if (!m_state)
        return QWidget::isVisible();
    // As the server says: the window manager may have unmapped it behind Qt's back.
    return m_state->isViewable();
}

bool NotchPanel::isOnActiveWorkspace() const
{
    if (!m_state)
        return true;
    return onWorkspace(m_state->desktop(), m_state->currentDesktop());
}

bool NotchPanel::isShownHere() const
{
    if (!m_state)
        return NotchSurface::isShownHere();
    // Nothing is asked unless an event said a workspace changed; then both in one trip.
    return m_state->isViewable() && onWorkspace(m_state->desktop(), m_state->currentDesktop());
}

bool NotchPanel::onWorkspace(
    std::optional<std::uint32_t> desktop, std::optional<std::uint32_t> current)
{
    if (!desktop || !current)
        return true;
    return *desktop == allDesktops || *desktop == *current;
}

void NotchPanel::setInputRegion(const QRegion &region)
{
    if (region == m_input)
        return;
    m_input = region;
    applyInputShape();
}

void NotchPanel::setDrawnRegion(const QRegion &region)
{
    if (region == m_drawn)
        return;
    m_drawn = region;
    applyBoundingShape();
}

void NotchPanel::applyInputShape()
{
    if (!m_x11.isValid() || !QWidget::isVisible())
        return;
    // The input shape alone decides where the pointer lands; drawing is left untouched. Set
    // only after mapping: openbox gives an input shape it finds at mapping time to its frame.
    const double ratio = devicePixelRatioF();
    std::vector<xcb_rectangle_t> rects;
    for (const QRect &r : m_input) {
        rects.push_back({ int16_t(r.x() * ratio), int16_t(r.y() * ratio),
            uint16_t(r.width() * ratio), uint16_t(r.height() * ratio) });
    }
    xcb_shape_rectangles(m_x11.connection(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
        XCB_CLIP_ORDERING_UNSORTED, x11Window(), 0, 0, uint32_t(rects.size()), rects.data());
    m_x11.flush();
}

bool NotchPanel::isCutToDrawing() const
{
    return m_x11.isValid() && !m_compositor;
}

std::optional<QPointF> NotchPanel::pointerPosition() const
{
    return mapFromGlobal(QPointF(QCursor::pos()));
}

void NotchPanel::applyBoundingShape()
{
    // With a compositing manager transparency shows as such; without one it shows black, so
    // the window is cut to what it draws (with hard edges).
    if (isCutToDrawing() && !m_drawn.isEmpty())
        setMask(m_drawn);
    else
        clearMask();
    // Qt's mask sets the bounding shape, which also bounds input; the input shape stays ours.
    applyInputShape();
}

bool NotchPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == windowHandle() && event->type() == QEvent::Expose && QWidget::isVisible()) {
        ensureWindowManagerState();
        applyBoundingShape();
        return false;
    }
    if (watched != m_view || !m_mouse)
        return false;
    // Like a monitor: note the left button, and let the content view see every event.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            m_mouse(MouseEvent::leftDown, mouse->position());
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            m_mouse(MouseEvent::leftUp, mouse->position());
        break;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->buttons() & Qt::LeftButton)
            m_mouse(MouseEvent::leftDragged, mouse->position());
        break;
    }
    default:
        break;
    }
    return false;
}

} // namespace zelko
