#pragma once

#include <QObject>

namespace zelko {

/// The desktop events after which the notch panel is placed or brought to the front again.
/// The desktop one is `X11DesktopEvents`; tests emit the signals themselves.
class DesktopEvents : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    /// A screen was added or removed, or the main screen's size or work area changed.
    void screensChanged();
    /// The user switched to another workspace.
    void workspaceChanged();
    /// Another window became the active one.
    void activeWindowChanged();
    /// The active window entered full screen.
    void enteredFullScreen();
    /// The active window left full screen.
    void exitedFullScreen();
    /// The machine woke from sleep.
    void resumed();
    /// The user's session became the active one again (after a user switch).
    void sessionBecameActive();
    /// The screen was unlocked.
    void screenUnlocked();
};

} // namespace zelko
