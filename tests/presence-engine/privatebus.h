#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

namespace zelko::test {

/// A D-Bus daemon of the test's own, stopped when the object goes.
class PrivateBus {
public:
    /// Starts the daemon; `address()` is empty when it could not start.
    PrivateBus();
    ~PrivateBus();
    QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

/// A python-dbusmock service on a bus, stopped when the object goes.
class DbusMock {
public:
    /// Runs `python3 -m dbusmock ARGS` against the bus at `address` (given to the mock as its
    /// session or system bus, as `system` says) and waits until `name` is on the bus.
    DbusMock(const QString &address, bool system, const QString &name, const QStringList &args);
    ~DbusMock();
    bool isRunning() const { return m_running; }
    QString error() const { return m_error; }

    /// Calls a method of the mock from a connection of the test's own; empty on failure.
    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
        const QVariantList &args = {});
    /// `org.freedesktop.DBus.Mock.EmitSignal`.
    QDBusMessage emitSignal(const QString &path, const QString &interface, const QString &name,
        const QString &signature, const QVariantList &args);

private:
    QDBusConnection m_bus;
    QString m_name;
    QProcess m_process;
    bool m_running = false;
    QString m_error;
};

} // namespace zelko::test
