#pragma once

#include "app/notch/desktopevents.h"
#include "app/notch/x11connection.h"

#include <QAbstractNativeEventFilter>
#include <QDBusObjectPath>
#include <QVariantMap>

class QScreen;

namespace zelko {

/// The desktop's events on Linux: screens from Qt; workspace switches, the active window and
/// its full-screen state from the X server's root window; sleep, session and lock from logind
/// on the system bus and the screen saver on the session bus. A missing bus or service only
/// means those events never come.
class X11DesktopEvents final : public DesktopEvents, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit X11DesktopEvents(QObject *parent = nullptr);
    ~X11DesktopEvents() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    /// Whether logind told which session is ours, so that its lock and activity are followed.
    bool watchesSession() const { return m_watchesSession; }

private Q_SLOTS:
    void prepareForSleep(bool sleeping);
    void sessionPropertiesChanged(
        const QString &interface, const QVariantMap &changed, const QStringList &invalidated);
    void screenSaverActiveChanged(bool active);
    void sessionUnlocked();

private:
    void watchScreen(QScreen *screen);
    void activeWindowMaybeChanged();
    bool activeWindowIsFullScreen() const;
    void watchLogind();
    void watchSession(const QDBusObjectPath &path);

    X11Connection m_x11;
    xcb_atom_t m_currentDesktop = 0;
    xcb_atom_t m_activeWindowAtom = 0;
    xcb_atom_t m_wmState = 0;
    xcb_atom_t m_fullScreen = 0;
    xcb_window_t m_activeWindow = 0;
    bool m_activeFullScreen = false;
    bool m_watchesSession = false;
};

} // namespace zelko
