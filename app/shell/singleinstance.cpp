#include "app/shell/singleinstance.h"

#include "BumpCore/text.h"
#include "app/shell/logging.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace zelko {

namespace {

const QString kSocketName = QStringLiteral("zelko.socket");
const QString kLockName = QStringLiteral("zelko.lock");

/// Whether the process at the other end of a local socket runs as this user. The folder
/// already keeps others out; this also holds when the folder was made by someone else.
bool peerIsThisUser(qintptr descriptor)
{
    struct ucred credentials { };
    socklen_t size = sizeof credentials;
    if (descriptor < 0
        || getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size)
            != 0)
        return false;
    return credentials.uid == geteuid();
}

} // namespace

struct SingleInstance::Reader {
    QPointer<QLocalSocket> socket;
    QByteArray buffer;
    bool tooLong = false;
    TimerHandle timeout;
};

SingleInstance::SingleInstance(QString folder, Scheduler &scheduler, QObject *parent)
    : QObject(parent), m_folder(std::move(folder)), m_scheduler(scheduler)
{
}

SingleInstance::~SingleInstance()
{
    release();
}

void SingleInstance::release()
{
    m_readers.clear();
    if (m_server) {
        m_server->close(); // removes the socket file
        delete m_server;
        m_server = nullptr;
    }
    m_lock.reset();
}

QString SingleInstance::defaultFolder()
{
    // Qt makes sure this folder belongs to the user and is closed to everyone else (0700).
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::socketPath() const
{
    return QDir(m_folder).filePath(kSocketName);
}

QByteArray SingleInstance::encodeMessage(const QStringList &urls)
{
    QByteArray message;
    for (const QString &url : urls) {
        message += url.toUtf8();
        message += '\n';
    }
    return message;
}

QStringList SingleInstance::parseMessage(const QByteArray &message)
{
    QStringList urls;
    if (message.size() > SingleInstancePolicy::maxMessageBytes)
        return urls;
    const QList<QByteArray> lines = message.split('\n');
    for (const QByteArray &line : lines) {
        if (urls.size() >= SingleInstancePolicy::maxURLs)
            break;
        const QString text = QString::fromUtf8(line);
        if (text::parseURL(text))
            urls.append(text);
    }
    return urls;
}

SingleInstance::Role SingleInstance::claim(const QStringList &urls)
{
    if (!QDir().mkpath(m_folder)) {
        qCWarning(lcShell) << "no runtime folder for the instance socket";
        return Role::unavailable;
    }
    if (handOver(urls))
        return Role::secondary;

    auto lock = std::make_unique<QLockFile>(QDir(m_folder).filePath(kLockName));
    // Only a lock whose process has died is stale, however old it is.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(SingleInstancePolicy::lockWaitMs)) {
        // Another start holds it and should be listening by now.
        if (handOver(urls))
            return Role::secondary;
        qCWarning(lcShell) << "another start holds the instance lock but does not answer";
        return Role::unavailable;
    }
    // Someone may have begun listening between our first try and the lock.
    if (handOver(urls))
        return Role::secondary;
    m_lock = std::move(lock);
    if (!listen()) {
        m_lock.reset();
        return Role::unavailable;
    }
    return Role::primary;
}

bool SingleInstance::handOver(const QStringList &urls) const
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(SingleInstancePolicy::connectTimeoutMs))
        return false;
    if (!peerIsThisUser(socket.socketDescriptor())) {
        qCWarning(lcShell) << "the instance socket belongs to another user; not used";
        return false;
    }
    socket.write(encodeMessage(urls));
    while (socket.bytesToWrite() > 0
        && socket.waitForBytesWritten(SingleInstancePolicy::connectTimeoutMs)) { }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(SingleInstancePolicy::connectTimeoutMs);
    return true;
}

bool SingleInstance::listen()
{
    // We hold the lock and nobody answered: what lies at the path is a dead instance's socket.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        qCWarning(lcShell) << "cannot listen for other starts:" << m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (static_cast<int>(m_readers.size()) >= SingleInstancePolicy::maxConnections
            || !peerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto reader = std::make_unique<Reader>();
        reader->socket = socket;
        Reader *r = reader.get();
        connect(socket, &QLocalSocket::readyRead, this, [r, socket] {
            const QByteArray chunk = socket->readAll();
            if (r->tooLong)
                return;
            if (r->buffer.size() + chunk.size() > SingleInstancePolicy::maxMessageBytes) {
                r->tooLong = true;
                r->buffer.clear();
                socket->abort();
                return;
            }
            r->buffer += chunk;
        });
        connect(
            socket, &QLocalSocket::disconnected, this, [this, socket] { finishReading(socket); });
        r->timeout = m_scheduler.after(SingleInstancePolicy::readTimeout, [this, r] {
            r->tooLong = true; // a stalled hand-over counts for nothing
            if (r->socket)
                r->socket->abort();
        });
        m_readers.push_back(std::move(reader));
        // The peer may have written and closed before we got here.
        if (socket->bytesAvailable() > 0)
            Q_EMIT socket->readyRead();
        if (socket->state() == QLocalSocket::UnconnectedState)
            finishReading(socket);
    }
}

void SingleInstance::finishReading(QLocalSocket *socket)
{
    const auto it = std::find_if(m_readers.begin(), m_readers.end(),
        [socket](const auto &r) { return r->socket == socket; });
    if (it == m_readers.end())
        return;
    std::unique_ptr<Reader> reader = std::move(*it);
    m_readers.erase(it);
    // The handlers hold the reader: nothing of this socket may reach them any more.
    socket->disconnect(this);
    if (!reader->tooLong && socket->bytesAvailable() > 0) {
        const QByteArray rest = socket->readAll();
        if (reader->buffer.size() + rest.size() > SingleInstancePolicy::maxMessageBytes)
            reader->tooLong = true;
        else
            reader->buffer += rest;
    }
    socket->deleteLater();
    if (reader->tooLong)
        return;
    const QStringList urls = parseMessage(reader->buffer);
    if (!urls.isEmpty())
        Q_EMIT urlsReceived(urls);
}

} // namespace zelko
