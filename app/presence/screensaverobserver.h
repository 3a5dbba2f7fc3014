#pragma once

#include "app/presence/presenceprobes.h"

#include <QDBusConnection>
#include <QObject>

namespace zelko {

/// The desktop's screen saver and lock screen on the session bus: `ActiveChanged` of
/// `org.gnome.ScreenSaver` (GNOME) and of `org.freedesktop.ScreenSaver` (KDE, Xfce and
/// others), true when the screen locks or blanks, false when the user is back.
///
/// Signals are taken only from the owner of each service name, so no other program on the
/// bus can make the user look away. Without a session bus or a screen saver nothing is
/// reported.
class ScreenSaverObserver final : public QObject, public HardAwayObserver {
    Q_OBJECT
public:
    explicit ScreenSaverObserver(QDBusConnection sessionBus);
    ~ScreenSaverObserver() override;

    void start(Callback callback) override;
    void stop() override;

private Q_SLOTS:
    void onActiveChanged(bool active);

private:
    void connectAll(bool on);

    QDBusConnection m_bus;
    Callback m_callback;
    bool m_started = false;
};

} // namespace zelko
