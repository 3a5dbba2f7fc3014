/*
 * Follows logind on the system bus and reports hard-away changes through one callback. Sleep comes
 * from the manager's PrepareForSleep signal; lock, unlock and activity come from signals of the
 * session object that findSession locates. start subscribes to sleep and launches findSession as a
 * coroutine; watchSession subscribes to the session's signals once a path is found; stop
 * unsubscribes from all of them. A generation counter, bumped by both start and stop, lets a
 * search still waiting on the bus see that it is no longer wanted and end without subscribing.
 */
#include "app/presence/logindobserver.h"

#include "app/presence/presencelogging.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <qcoro/qcorodbuspendingcall.h>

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
    // Restarting first drops any earlier subscriptions and callback, so a second start doesn't
    // double the signal connections.
    stop();
    m_callback = std::move(callback);
    m_started = true;
    // A search begun by an earlier start sees the new generation and ends at its next await.
    ++m_generation;
    if (!m_bus.isConnected()) {
        qCDebug(lcPresenceEngine) << "no system bus: no sleep or session events";
        return;
    }
    m_bus.connect(service, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), this,
        SLOT(onPrepareForSleep(bool)));
    // The search runs in the background; until it finds a session, only sleep events are reported.
    findSession(this, m_generation);
}

void LogindObserver::stop()
{
    if (!m_started)
        return;
    m_started = false;
    // This also invalidates a search in flight, so it cannot attach session signals after stop.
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

namespace {

/// The object path in a logind `(so)` pair (an id and a path) held in a variant.
QString pathOfPair(const QVariant &value)
{
    // Anything but a D-Bus structure, such as the empty value of an error reply, gives an empty
    // path.
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return {};
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
    if (argument.currentType() != QDBusArgument::StructureType)
        return {};
    QString id;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> id >> path;
    argument.endStructure();
    return path.path();
}

/// The first path of a logind `a(so)` list held in a variant.
QString firstPathOfPairs(const QVariant &value)
{
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return {};
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
    if (argument.currentType() != QDBusArgument::ArrayType)
        return {};
    QString found;
    argument.beginArray();
    // Only the first pair is kept, in the order the reply lists them.
    if (!argument.atEnd()) {
        QString id;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> id >> path;
        argument.endStructure();
        found = path.path();
    }
    while (!argument.atEnd()) {
        // Read to the end, as QDBusArgument requires before endArray.
        QString id;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> id >> path;
        argument.endStructure();
    }
    argument.endArray();
    return found;
}

QVariant replyValue(const QDBusMessage &reply)
{
    // An error reply, or a reply without arguments, gives an invalid QVariant, which the path
    // readers turn into an empty path.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    QVariant first = reply.arguments().constFirst();
    // Properties.Get wraps its result in a variant, which is unwrapped here; other values pass
    // through unchanged.
    if (first.userType() == qMetaTypeId<QDBusVariant>())
        return qvariant_cast<QDBusVariant>(first).variant();
    return first;
}

QDBusMessage userProperty(const QString &userPath, const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, userPath, propertiesInterface, QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.login1.User") << name;
    return get;
}

} // namespace

QCoro::Task<> LogindObserver::findSession(QPointer<LogindObserver> self, quint64 generation)
{
    // Copied before the first await, because self may be destroyed while the coroutine is
    // suspended.
    const QDBusConnection bus = self->m_bus;
    // Checked after each await: false once the observer is gone, or once start or stop has run
    // since this search began.
    const auto stillWanted = [&] { return self && self->m_generation == generation; };

    QDBusMessage byPid = QDBusMessage::createMethodCall(
        service, managerPath, managerInterface, QStringLiteral("GetSessionByPID"));
    byPid << static_cast<quint32>(::getpid());
    QDBusMessage reply = co_await bus.asyncCall(byPid);
    if (!stillWanted())
        co_return;
    QString path;
    // A failed lookup, such as for a process outside any session, leaves the path empty and moves
    // on to the per-user lookup.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        path = qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();

    if (path.isEmpty()) {
        // Not in a session of its own: the user's graphical session, else their first one.
        QDBusMessage getUser = QDBusMessage::createMethodCall(
            service, managerPath, managerInterface, QStringLiteral("GetUser"));
        getUser << static_cast<quint32>(::getuid());
        reply = co_await bus.asyncCall(getUser);
        if (!stillWanted())
            co_return;
        const QString userPath
            = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            ? qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path()
            : QString();
        if (!userPath.isEmpty()) {
            reply = co_await bus.asyncCall(userProperty(userPath, QStringLiteral("Display")));
            if (!stillWanted())
                co_return;
            path = pathOfPair(replyValue(reply));
            // An empty path or "/" counts as no display session, so the user's session list is
            // tried next.
            if (path.isEmpty() || path == QLatin1String("/")) {
                reply = co_await bus.asyncCall(userProperty(userPath, QStringLiteral("Sessions")));
                if (!stillWanted())
                    co_return;
                path = firstPathOfPairs(replyValue(reply));
            }
        }
    }

    if (path.isEmpty() || path == QLatin1String("/")) {
        // No login session to follow: sleep events still count; lock and switch cannot.
        qCDebug(lcPresenceEngine) << "no login session to follow";
        co_return;
    }
    // self is still alive here, because the last stillWanted check passed and nothing has been
    // awaited since.
    self->watchSession(path);
}

void LogindObserver::watchSession(const QString &path)
{
    // Kept so that stop can disconnect the same three signals.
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
        // Called through a copy, so the callback may call stop or start, which replace m_callback,
        // without destroying the function while it runs.
        const Callback callback = m_callback;
        callback(hardAway);
    }
}

// True while going to sleep, false on waking.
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
    // PropertiesChanged fires for every interface of the session object; only the session's own
    // properties matter.
    if (interface != sessionInterface)
        return;
    const auto active = changed.constFind(QStringLiteral("Active"));
    const auto locked = changed.constFind(QStringLiteral("LockedHint"));
    const bool hasActive = active != changed.constEnd() && active->typeId() == QMetaType::Bool;
    const bool hasLocked = locked != changed.constEnd() && locked->typeId() == QMetaType::Bool;
    // Away when the session is inactive or locked: Active false with LockedHint false reports
    // true, and a change carrying only LockedHint false reports false.
    if (hasActive && hasLocked)
        report(!active->toBool() || locked->toBool());
    else if (hasActive)
        report(!active->toBool());
    else if (hasLocked)
        report(locked->toBool());
}

} // namespace zelko
