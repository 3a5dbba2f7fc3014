/*
 * Polls the notification server's Inhibited property without blocking. Each doNotDisturbActive
 * call starts a Properties.Get when none is pending and returns the answer stored by the last
 * reply, which is false before any reply.
 */
#include "app/presence/kdedonotdisturbprobe.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace zelko {

KdeDoNotDisturbProbe::KdeDoNotDisturbProbe(QDBusConnection bus) : m_bus(std::move(bus)) { }

bool KdeDoNotDisturbProbe::doNotDisturbActive()
{
    if (!m_bus.isConnected())
        return false;
    // A read while a question is pending returns the old answer and asks nothing new.
    if (!m_pending) {
        QDBusMessage get
            = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.Notifications") << QStringLiteral("Inhibited");
        m_pending = true;
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, 4000), this);
        connect(
            watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                m_pending = false;
                const QDBusPendingReply<QDBusVariant> reply = *w;
                // No server, no such property, or not a Boolean: not focused.
                const QVariant value = reply.isValid() ? reply.value().variant() : QVariant();
                // Every reply overwrites the answer, so a failed reply turns Do Not Disturb off
                // until a later one says otherwise.
                m_answer = value.typeId() == QMetaType::Bool && value.toBool();
            });
    }
    return m_answer;
}

} // namespace zelko
