#include "app/presence/logindobserver.h"

#include "app/presence/presencelogging.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <unistd.h>

namespace zelko {

namespace {
const QString service = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
} // namespace

LogindObserver::LogindObserver(QDBusConnection systemBus) : m_bus(std::move(systemBus)) { }

LogindObserver::~LogindObserver()
{
    stop();
}

void LogindObserver::start(Callback callback)
{
    stop();
    m_callback = std::move(callback);
    m_started = true;
    ++m_generation;
    if (!m_bus.isConnected()) {
        qCDebug(lcPresenceEngine) << "no system bus: no sleep or session events";
        return;
    }
    m_bus.connect(service, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), this,
        SLOT(onPrepareForSleep(bool)));
    findSession();
}

void LogindObserver::stop()
{
    if (!m_started)
        return;
    m_started = false;
    ++m_generation;
    m_callback = nullptr;
    if (!m_bus.isConnected())
        return;
    m_bus.disconnect(service, managerPath, managerInterface, QStringLiteral("PrepareForSleep"),
        this, SLOT(onPrepareForSleep(bool)));
    if (!m_sessionPath.isEmpty()) {
        m_bus.disconnect(
            service, m_sessionPath, sessionInterface, QStringLiteral("Lock"), this, SLOT(onLock()));
        m_bus.disconnect(service, m_sessionPath, sessionInterface, QStringLiteral("Unlock"), this,
            SLOT(onUnlock()));
        m_bus.disconnect(service, m_sessionPath, propertiesInterface,
            QStringLiteral("PropertiesChanged"), this,
            SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
        m_sessionPath.clear();
    }
}

void LogindObserver::findSession()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, managerPath, managerInterface, QStringLiteral("GetSessionByPID"));
    call << static_cast<quint32>(::getpid());
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    const quint64 generation = m_generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, generation](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            if (generation != m_generation)
                return;
            const QDBusPendingReply<QDBusObjectPath> reply = *w;
            if (!reply.isValid()) {
                // Not in a login session (a service started outside one): sleep events
                // still count, lock and switch events cannot be followed.
                qCDebug(lcPresenceEngine) << "no login session:" << reply.error().name();
                return;
            }
            watchSession(reply.value().path());
        });
}

void LogindObserver::watchSession(const QString &path)
{
    m_sessionPath = path;
    m_bus.connect(service, path, sessionInterface, QStringLiteral("Lock"), this, SLOT(onLock()));
    m_bus.connect(
        service, path, sessionInterface, QStringLiteral("Unlock"), this, SLOT(onUnlock()));
    m_bus.connect(service, path, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
        SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    qCDebug(lcPresenceEngine) << "following login session" << path;
}

void LogindObserver::report(bool hardAway)
{
    if (m_started && m_callback) {
        const Callback callback = m_callback;
        callback(hardAway);
    }
}

void LogindObserver::onPrepareForSleep(bool sleeping)
{
    report(sleeping);
}

void LogindObserver::onLock()
{
    report(true);
}

void LogindObserver::onUnlock()
{
    report(false);
}

void LogindObserver::onPropertiesChanged(
    const QString &interface, const QVariantMap &changed, const QStringList &)
{
    if (interface != sessionInterface)
        return;
    const auto active = changed.constFind(QStringLiteral("Active"));
    const auto locked = changed.constFind(QStringLiteral("LockedHint"));
    const bool hasActive = active != changed.constEnd() && active->typeId() == QMetaType::Bool;
    const bool hasLocked = locked != changed.constEnd() && locked->typeId() == QMetaType::Bool;
    if (hasActive && hasLocked)
        report(!active->toBool() || locked->toBool());
    else if (hasActive)
        report(!active->toBool());
    else if (hasLocked)
        report(locked->toBool());
}

} // namespace zelko
