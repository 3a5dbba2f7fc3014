/*
 * Runs a test's own dbus-daemon and python-dbusmock services as child processes and stops them in
 * the destructors. PrivateBus starts a session daemon and reads the address it prints. DbusMock
 * hands that address to a mock as its session or system bus, opens its own connection to it, and
 * waits for the mock's name. Only after that do call and emitSignal, which go over that
 * connection, make sense. A DbusMock needs a PrivateBus's address, so the bus is made first.
 */
#include "privatebus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcessEnvironment>
#include <QTest>
#include <QUuid>

namespace zelko::test {

PrivateBus::PrivateBus()
{
    // --nofork keeps the daemon a child that QProcess can stop, and --print-address=1 writes the
    // address on standard output.
    m_daemon.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
            QStringLiteral("--print-address=1") });
    if (!m_daemon.waitForStarted(5000))
        return;
    // The address is the first line the daemon prints.
    for (int i = 0; i < 100 && !m_daemon.canReadLine(); ++i)
        m_daemon.waitForReadyRead(100);
    // There are up to 100 waits of 100 ms for the first line; if none came, the address is empty.
    // trimmed drops the newline.
    m_address = QString::fromLocal8Bit(m_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus()
{
    // Terminates first and kills only after 3 s, then waits again so a killed daemon is reaped
    // too.
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(3000))
        m_daemon.kill();
    m_daemon.waitForFinished(3000);
}

// A unique connection name, since connectToBus with a name already in use returns that existing
// connection.
DbusMock::DbusMock(
    const QString &address, bool system, const QString &name, const QStringList &args)
    : m_bus(QDBusConnection::connectToBus(address, QUuid::createUuid().toString())), m_name(name)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The daemon is a session daemon, but whichever variable the mock reads points at it, so a
    // mock started with --system lands there too.
    env.insert(system ? QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS")
                      : QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        address);
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList all { QStringLiteral("-m"), QStringLiteral("dbusmock") };
    all << (system ? QStringLiteral("--system") : QStringLiteral("--session")) << args;
    // Debian's python, which has the dbusmock module (the python on PATH may not).
    m_process.start(QStringLiteral("/usr/bin/python3"), all);
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("python3 did not start");
        return;
    }
    if (!m_bus.isConnected()) {
        m_error = QStringLiteral("cannot reach the bus");
        return;
    }
    m_running = QTest::qWaitFor(
        [this] {
            return m_process.state() != QProcess::Running
                || m_bus.interface()->isServiceRegistered(m_name).value();
        },
        20000);
    // The wait also ends when the process exits, so the process state is checked again.
    m_running = m_running && m_process.state() == QProcess::Running;
    if (!m_running)
        m_error = QStringLiteral("dbusmock did not come up (is python3-dbusmock installed?)");
}

DbusMock::~DbusMock()
{
    m_process.terminate();
    if (!m_process.waitForFinished(3000))
        m_process.kill();
    m_process.waitForFinished(3000);
    // Wait until the bus has seen the name go, so the next test starts without it.
    (void)QTest::qWaitFor(
        [this] { return !m_bus.interface()->isServiceRegistered(m_name).value(); }, 5000);
    // Connections stay registered by name until disconnected, so each mock removes its own.
    QDBusConnection::disconnectFromBus(m_bus.name());
}

QDBusMessage DbusMock::call(
    const QString &path, const QString &interface, const QString &method, const QVariantList &args)
{
    QDBusMessage message = QDBusMessage::createMethodCall(m_name, path, interface, method);
    message.setArguments(args);
    return m_bus.call(message, QDBus::Block, 10000);
}

QDBusMessage DbusMock::emitSignal(const QString &path, const QString &interface,
    const QString &name, const QString &signature, const QVariantList &args)
{
    // EmitSignal takes its arguments as an array of variants, so each one is wrapped; the
    // signature string tells the mock what types to emit.
    QVariantList wrapped;
    for (const QVariant &arg : args)
        wrapped << QVariant::fromValue(QDBusVariant(arg));
    return call(path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"),
        { interface, name, signature, QVariant::fromValue(wrapped) });
}

} // namespace zelko::test
