/*
 * Turns desktop changes on an X11 desktop into the DesktopEvents signals. Screen changes come from
 * QGuiApplication and each QScreen's geometry signals. Workspace, active-window and full-screen
 * changes come from X property-change events, which the object sees as a Qt native event filter.
 * Resume, session activation and unlock come from logind on the system bus and from the screen
 * saver on the session bus. The active window and its last known full-screen state are the state
 * that the event filter and activeWindowMaybeChanged share; without a valid X connection those
 * X-based signals never fire.
 */
#include "app/notch/x11desktopevents.h"

#include "app/notch/logging.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

#include <unistd.h>

namespace zelko {

namespace {
// The logind service name, used for every system-bus connection and call in watchLogind and
// watchSession.
const QString login1 = QStringLiteral("org.freedesktop.login1");
} // namespace

X11DesktopEvents::X11DesktopEvents(QObject *parent)
    : DesktopEvents(parent), m_x11(X11Connection::fromApplication())
{
    // A new screen is watched before screensChanged is emitted, so its later geometry changes are
    // reported too.
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen *screen) {
        watchScreen(screen);
        Q_EMIT screensChanged();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &DesktopEvents::screensChanged);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &DesktopEvents::screensChanged);
    // Screens present at construction get the same watch that screenAdded gives later ones.
    for (QScreen *screen : QGuiApplication::screens())
        watchScreen(screen);

    // Without a valid connection the atoms stay 0 and the filter is never installed, so no X event
    // is looked at.
    if (m_x11.isValid()) {
        m_currentDesktop = m_x11.atom("_NET_CURRENT_DESKTOP");
        m_activeWindowAtom = m_x11.atom("_NET_ACTIVE_WINDOW");
        m_wmState = m_x11.atom("_NET_WM_STATE");
        m_fullScreen = m_x11.atom("_NET_WM_STATE_FULLSCREEN");
        // Property-change events on the root carry the changes of _NET_CURRENT_DESKTOP and
        // _NET_ACTIVE_WINDOW.
        m_x11.addEventMask(m_x11.root(), XCB_EVENT_MASK_PROPERTY_CHANGE);
        m_x11.flush();
        QCoreApplication::instance()->installNativeEventFilter(this);
        // m_activeWindow is still 0 here, so this only records the current window and its
        // full-screen state, without emitting activeWindowChanged.
        activeWindowMaybeChanged();
    }
    // Runs whether or not X is available: the logind events do not depend on it.
    watchLogind();
    // The desktop's screen saver (GNOME, KDE and others speak this interface).
    QDBusConnection::sessionBus().connect({}, QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
        SLOT(screenSaverActiveChanged(bool)));
}

X11DesktopEvents::~X11DesktopEvents()
{
    // The filter is removed only while the application object still exists, since this destructor
    // may run after it is gone.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void X11DesktopEvents::watchScreen(QScreen *screen)
{
    connect(screen, &QScreen::geometryChanged, this, &DesktopEvents::screensChanged);
    connect(screen, &QScreen::availableGeometryChanged, this, &DesktopEvents::screensChanged);
}

bool X11DesktopEvents::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    auto *event = static_cast<xcb_generic_event_t *>(message);
    // The high bit of response_type marks an event sent by another client; masking it treats such
    // events like the server's own.
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
    if (notify->window == m_x11.root()) {
        if (notify->atom == m_currentDesktop)
            Q_EMIT workspaceChanged();
        else if (notify->atom == m_activeWindowAtom)
            activeWindowMaybeChanged();
    } else if (notify->window == m_activeWindow && notify->atom == m_wmState) {
        // The state is read again only for the active window, and a signal fires only when the
        // full-screen flag flips, so a state change that leaves full screen as it was emits
        // nothing.
        const bool fullScreen = activeWindowIsFullScreen();
        if (fullScreen != m_activeFullScreen) {
            m_activeFullScreen = fullScreen;
            if (fullScreen)
                Q_EMIT enteredFullScreen();
            else
                Q_EMIT exitedFullScreen();
        }
    }
    // Qt sees every event too.
    return false;
}

void X11DesktopEvents::activeWindowMaybeChanged()
{
    const auto active = m_x11.windowProperty(m_x11.root(), "_NET_ACTIVE_WINDOW");
    // Openbox sets none for a moment between two windows; that is no change.
    if (!active || *active == XCB_WINDOW_NONE || *active == m_activeWindow)
        return;
    // The first window seen sets a baseline without a signal; each later switch emits
    // activeWindowChanged.
    const bool hadWindow = m_activeWindow != 0;
    m_activeWindow = *active;
    // Follow the active window's state, to see it enter and leave full screen.
    m_x11.addEventMask(m_activeWindow, XCB_EVENT_MASK_PROPERTY_CHANGE);
    m_x11.flush();
    // Read after selecting, so a change made around the switch shows either in this read or as a
    // later event; a switch itself emits no full-screen signal.
    m_activeFullScreen = activeWindowIsFullScreen();
    if (hadWindow)
        Q_EMIT activeWindowChanged();
}

bool X11DesktopEvents::activeWindowIsFullScreen() const
{
    // An empty or unreadable state list reads as not full screen.
    const auto states = m_x11.cardinals(m_activeWindow, m_wmState, XCB_ATOM_ATOM);
    return std::find(states.begin(), states.end(), m_fullScreen) != states.end();
}

void X11DesktopEvents::watchLogind()
{
    QDBusConnection system = QDBusConnection::systemBus();
    // The screen-saver connection on the session bus is still made by the constructor.
    if (!system.isConnected()) {
        qCInfo(lcNotch) << "no system bus: no sleep, session or lock events";
        return;
    }
    system.connect(login1, QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(prepareForSleep(bool)));
    // Asks logind asynchronously for this process's session path, so construction does not wait on
    // the bus.
    QDBusMessage call
        = QDBusMessage::createMethodCall(login1, QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("GetSessionByPID"));
    call << quint32(::getpid());
    // The watcher is owned by this object until the reply comes; it is then freed with
    // deleteLater.
    auto *watcher = new QDBusPendingCallWatcher(system.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        QDBusPendingReply<QDBusObjectPath> reply = *w;
        w->deleteLater();
        // On error no session is watched and watchesSession stays false.
        if (reply.isError()) {
            qCInfo(lcNotch) << "no logind session:" << reply.error().name();
            return;
        }
        watchSession(reply.value());
    });
}

void X11DesktopEvents::watchSession(const QDBusObjectPath &path)
{
    QDBusConnection system = QDBusConnection::systemBus();
    system.connect(login1, path.path(), QStringLiteral("org.freedesktop.login1.Session"),
        QStringLiteral("Unlock"), this, SLOT(sessionUnlocked()));
    system.connect(login1, path.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"), this,
        SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    m_watchesSession = true;
}

void X11DesktopEvents::prepareForSleep(bool sleeping)
{
    // PrepareForSleep comes with true before sleeping and false after waking; only waking emits.
    if (!sleeping)
        Q_EMIT resumed();
}

void X11DesktopEvents::sessionPropertiesChanged(
    const QString &interface, const QVariantMap &changed, const QStringList &)
{
    // PropertiesChanged on the session path may carry other interfaces; only Active turning true
    // emits, and Active going false emits nothing.
    if (interface != QLatin1String("org.freedesktop.login1.Session"))
        return;
    const auto it = changed.find(QStringLiteral("Active"));
    if (it != changed.end() && it->toBool())
        Q_EMIT sessionBecameActive();
}

void X11DesktopEvents::screenSaverActiveChanged(bool active)
{
    // The screen saver turning off counts as an unlock, so listeners can get screenUnlocked from
    // this and from logind's Unlock.
    if (!active)
        Q_EMIT screenUnlocked();
}

void X11DesktopEvents::sessionUnlocked()
{
    Q_EMIT screenUnlocked();
}

} // namespace zelko
