#include "devserver/devserver.h"

#include "devserver/accountservice.h"
#include "devserver/backendfunctions.h"
#include "devserver/identitytokens.h"
#include "devserver/logging.h"
#include "devserver/photostorage.h"
#include "devserver/store.h"
#include "devserver/syncserver.h"

#include "devserver/workerpool.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstring>

namespace zelko::devserver {

namespace {

constexpr auto authPrefix = "/api/auth/";
constexpr auto uploadPrefix = "/api/storage/upload/";
constexpr auto storagePrefix = "/api/storage/";

bool isSyncPath(const QString &path)
{
    static const QRegularExpression versioned(
        QStringLiteral(R"(\A/api/[0-9A-Za-z.+_-]{1,40}/sync\z)"));
    return path == QLatin1String("/api/sync") || versioned.match(path).hasMatch();
}

/// The decoded path of a request target, without its query.
QString requestPath(const QByteArray &target)
{
    const qsizetype query = target.indexOf('?');
    return QUrl::fromPercentEncoding(query < 0 ? target : target.left(query));
}

bool isUpload(const HttpRequest &request)
{
    return request.method == "POST"
        && requestPath(request.target).startsWith(QLatin1String(uploadPrefix));
}

} // namespace

DevServer::DevServer(const QString &dataDir, Policy policy, const Clock &clock,
    Scheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_policy(policy)
    , m_scheduler(scheduler)
    , m_workers(std::make_unique<WorkerPool>(policy.hashThreads))
    , m_store(std::make_unique<Store>(dataDir))
    , m_tokens(std::make_unique<IdentityTokens>(*m_store, clock, policy.identityTokenLifetime))
    , m_accounts(std::make_unique<AccountService>(
          *m_store, PasswordHasher(policy.passwordIterations), *m_tokens, clock, *m_workers))
    , m_photos(std::make_unique<PhotoStorage>(*m_store, clock))
    , m_functions(std::make_unique<BackendFunctions>(*m_store, *m_photos, clock, policy))
    , m_listener(new QTcpServer(this))
    , m_webSockets(new QWebSocketServer(
          QStringLiteral("zelko-devserver"), QWebSocketServer::NonSecureMode, this))
    , m_http(new QObject(this))
    , m_sync(new SyncServer(*m_functions, *m_tokens, clock, scheduler, this))
{
    m_handlers.bodyLimit = [](const HttpRequest &request) {
        return isUpload(request) ? Limits::maxPhotoBytes : Limits::maxAuthBody;
    };
    m_handlers.request = [this](HttpConnection &connection, const HttpRequest &request) {
        handleRequest(connection, request);
    };
    m_handlers.takesUpgrade
        = [](const HttpRequest &request) { return isSyncPath(requestPath(request.target)); };
    m_handlers.upgrade = [this](QTcpSocket *socket) {
        // Each message is handed to the kernel as it is sent (so unsent data is what the client
        // has not taken): without this, a mutation's answer and the transition right after it
        // would wait for the client's delayed acknowledgement, some 40 ms.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setParent(m_webSockets);
        m_webSockets->handleConnection(socket);
        // The handshake is already in the socket's buffer: let the WebSocket side read it.
        Q_EMIT socket->readyRead();
    };
    connect(m_listener, &QTcpServer::newConnection, this, &DevServer::acceptConnections);
    connect(m_listener, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        // Out of file descriptors, the listener stops accepting; try again a little later
        // (idle connections are closed meanwhile) instead of never.
        qCWarning(lcDevServer) << "accepting a connection failed:" << m_listener->errorString();
        m_resumeAccepting
            = m_scheduler.after(seconds(1), [this] { m_listener->resumeAccepting(); });
    });
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &DevServer::acceptWebSockets);
}

DevServer::~DevServer()
{
    // The connections use the services: end them first. Answers still being worked out are
    // dropped with their connections.
    m_listener->close();
    delete m_http;
    m_http = nullptr;
    delete m_sync;
    m_sync = nullptr;
}

quint16 DevServer::start(quint16 port)
{
    if (!m_listener->listen(QHostAddress::LocalHost, port))
        return 0;
    const quint16 bound = m_listener->serverPort();
    m_base = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(bound));
    m_photos->setPublicBase(m_base);
    return bound;
}

int DevServer::connectionCount() const
{
    return m_sync ? m_sync->connectionCount() : 0;
}

void DevServer::acceptConnections()
{
    while (QTcpSocket *socket = m_listener->nextPendingConnection())
        new HttpConnection(socket, m_handlers, m_policy, m_scheduler, m_http);
}

void DevServer::acceptWebSockets()
{
    while (m_webSockets->hasPendingConnections()) {
        std::unique_ptr<QWebSocket> socket(m_webSockets->nextPendingConnection());
        if (!socket)
            continue;
        if (!isSyncPath(socket->requestUrl().path())) {
            socket->close(
                QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown path"));
            socket.release()->deleteLater();
            continue;
        }
        m_sync->accept(std::move(socket));
    }
}

void DevServer::handleRequest(HttpConnection &connection, const HttpRequest &request)
{
    const QString path = requestPath(request.target);
    const QByteArray &method = request.method;
    // The answer may come later (after a password hash): it goes nowhere once the client has
    // gone.
    QPointer<HttpConnection> target(&connection);
    const AccountService::Reply reply = [target](const HttpAnswer &answer) {
        if (target)
            target->answer(answer);
    };
    // What the log may say about the request: the route, never the path, which can be a secret
    // (an upload address is its token).
    const char *route = "an unknown address";
    try {
        if (path.startsWith(QLatin1String(authPrefix))) {
            route = "an account request";
            m_accounts->handle(path.mid(int(strlen(authPrefix))), method,
                request.header("authorization"), request.body, &connection, reply);
        } else if (isUpload(request)) {
            route = "a photo upload";
            reply(m_photos->upload(path.mid(int(strlen(uploadPrefix))), request.body));
        } else if (path.startsWith(QLatin1String(storagePrefix)) && method == "GET") {
            route = "a photo download";
            reply(m_photos->download(path.mid(int(strlen(storagePrefix)))));
        } else {
            reply(HttpAnswer::error(404, "NOT_FOUND", QStringLiteral("no such endpoint")));
        }
    } catch (const std::exception &e) {
        qCWarning(lcDevServer, "%s failed: %s", route, e.what());
        reply(HttpAnswer::error(500, "INTERNAL_ERROR", QStringLiteral("internal error")));
    }
}

} // namespace zelko::devserver
