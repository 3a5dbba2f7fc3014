#pragma once

#include "app/presence/presenceprobes.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

namespace zelko {

/// Sleep, session switches and screen locks as systemd-logind reports them on the system
/// bus: the manager's `PrepareForSleep` (true before sleeping, false after waking), and for
/// the user's session its `Lock` and `Unlock` signals and the changes of its `Active` (false
/// while another session is in front) and `LockedHint` properties.
///
/// The session is this process's own (`GetSessionByPID`); a process started outside it (as
/// desktops now start applications, in scopes of the user's service manager) follows the
/// user's graphical session (the user's `Display`), or else the user's first session.
///
/// Signals are taken only from the owner of `org.freedesktop.login1`, so no other program on
/// the bus can make the user look away. Without a system bus or logind nothing is reported.
class LogindObserver final : public QObject, public HardAwayObserver {
    Q_OBJECT
public:
    explicit LogindObserver(QDBusConnection systemBus);
    ~LogindObserver() override;

    void start(Callback callback) override;
    void stop() override;

    /// The object path of this process's session once found; empty before or without one.
    QString sessionPath() const { return m_sessionPath; }

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);
    void onLock();
    void onUnlock();
    void onPropertiesChanged(
        const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    static QCoro::Task<> findSession(QPointer<LogindObserver> self, quint64 generation);
    void watchSession(const QString &path);
    void report(bool hardAway);

    QDBusConnection m_bus;
    Callback m_callback;
    bool m_started = false;
    // Bumped by each start and stop, so a session answer that arrives after a stop (or for an
    // earlier start) is ignored.
    quint64 m_generation = 0;
    QString m_sessionPath;
};

} // namespace zelko
