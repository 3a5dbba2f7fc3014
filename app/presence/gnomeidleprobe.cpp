/*
 * Polls GNOME's idle monitor without ever waiting for it. ask sends one GetIdletime call at a
 * time, and its finish handler stores the answer in seconds or marks the monitor missing.
 * idleSeconds returns the stored answer and sends the next question. Until an answer exists, or
 * once the monitor is missing, the fallback answers, or 0 when there is no fallback.
 */
#include "app/presence/gnomeidleprobe.h"

#include "app/presence/presencelogging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace zelko {

GnomeIdleProbe::GnomeIdleProbe(QDBusConnection bus, std::unique_ptr<IdleProbe> fallback)
    : m_bus(std::move(bus)), m_fallback(std::move(fallback))
{
    if (!m_bus.isConnected())
        m_missing = true;
    else
        ask();
}

GnomeIdleProbe::~GnomeIdleProbe() = default;

void GnomeIdleProbe::ask()
{
    // At most one question is in flight, and none once the monitor is known to be missing, so
    // evaluations faster than the replies don't pile up calls.
    if (m_pending || m_missing)
        return;
    QDBusMessage call
        = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.IdleMonitor"),
            QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
            QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("GetIdletime"));
    m_pending = true;
    // A short limit: an answer later than the next evaluation is worth nothing.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 4000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_pending = false;
        const QDBusPendingReply<quint64> reply = *w;
        if (reply.isValid()) {
            // Milliseconds to seconds: 90500 becomes 90.5.
            m_answer = static_cast<double>(reply.value()) / 1000.0;
            return;
        }
        const QDBusError::ErrorType type = reply.error().type();
        // Only errors saying the service, object, interface or method doesn't exist mark the
        // monitor missing for good.
        if (type == QDBusError::ServiceUnknown || type == QDBusError::UnknownMethod
            || type == QDBusError::UnknownObject || type == QDBusError::UnknownInterface) {
            qCDebug(lcPresenceEngine) << "no GNOME idle monitor; using the fallback";
            m_missing = true;
            m_answer.reset();
        }
        // Any other failure (a time-out, a restarting shell) keeps the last answer.
    });
}

double GnomeIdleProbe::idleSeconds()
{
    if (m_missing || !m_answer) {
        ask();
        return m_fallback ? m_fallback->idleSeconds() : 0.0;
    }
    const double answer = *m_answer;
    ask();
    return answer;
}

} // namespace zelko
