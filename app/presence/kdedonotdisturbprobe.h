#pragma once

#include "app/presence/presenceprobes.h"

#include <QDBusConnection>
#include <QObject>

namespace zelko {

/// KDE Plasma's Do Not Disturb: the notification server's `Inhibited` property
/// (`org.freedesktop.Notifications` on the session bus), true while notifications are
/// inhibited by the user's Do Not Disturb or by an application.
///
/// Asked asynchronously at each read; a read returns the answer to the previous read's
/// question, so the setting is at most one period old and a slow shell never stalls the
/// interface. No server, or one without the property (other desktops), reads as off.
class KdeDoNotDisturbProbe final : public QObject, public DoNotDisturbProbe {
    Q_OBJECT
public:
    explicit KdeDoNotDisturbProbe(QDBusConnection bus);

    bool doNotDisturbActive() override;

    /// Whether a question is still waiting for the notification server's answer.
    bool isWaiting() const { return m_pending; }

private:
    QDBusConnection m_bus;
    bool m_answer = false;
    bool m_pending = false;
};

} // namespace zelko
