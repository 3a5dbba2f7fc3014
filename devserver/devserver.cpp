#include "devserver/devserver.h"

#include "devserver/accountservice.h"
#include "devserver/backendfunctions.h"
#include "devserver/identitytokens.h"
#include "devserver/listener.h"
#include "devserver/logging.h"
#include "devserver/photostorage.h"
#include "devserver/store.h"
#include "devserver/syncserver.h"
#include "devserver/websocketchannel.h"
#include "devserver/workerpool.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace zelko::devserver {

namespace {

constexpr auto authPrefix = "/api/auth/";
constexpr auto uploadPrefix = "/api/storage/upload/";
constexpr auto storagePrefix = "/api/storage/";
/// The kernel's send buffer of every connection (Linux doubles it for its bookkeeping).
constexpr int sendBuffer = 64 * 1024;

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

/// The token of an upload address: what follows the prefix of `path` (an upload's).
QString uploadToken(const QString &path)
{
    return path.mid(int(strlen(uploadPrefix)));
}

} // namespace

DevServer::DevServer(const QString &dataDir, Policy policy, const Clock &clock,
    Scheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_policy(policy)
    , m_clock(clock)
    , m_scheduler(scheduler)
    , m_workers(std::make_unique<WorkerPool>(policy.hashThreads, policy.maxWaitingHashes))
    , m_store(std::make_unique<Store>(dataDir))
    , m_tokens(std::make_unique<IdentityTokens>(*m_store, clock, policy.identityTokenLifetime))
    , m_accounts(std::make_unique<AccountService>(
          *m_store, PasswordHasher(policy.passwordIterations), *m_tokens, clock, *m_workers))
    , m_photos(std::make_unique<PhotoStorage>(*m_store, clock))
    , m_functions(std::make_unique<BackendFunctions>(*m_store, *m_photos, clock, policy))
    , m_listener(new Listener(scheduler, policy.acceptRetry, this))
    , m_http(new QObject(this))
    , m_sync(new SyncServer(*m_functions, *m_tokens, clock, scheduler, this))
{
    m_handlers.refusal = [this](const HttpRequest &request) { return refusal(request); };
    m_handlers.bodyLimit = [](const HttpRequest &request) {
        return isUpload(request) ? Limits::maxPhotoBytes : Limits::maxAuthBody;
    };
    m_handlers.request = [this](HttpConnection &connection, const HttpRequest &request) {
        handleRequest(connection, request);
    };
    m_handlers.upgrade = [this](QTcpSocket *socket, const HttpRequest &request) {
        return upgrade(socket, request);
    };
    connect(m_listener, &Listener::accepted, this, &DevServer::acceptConnection);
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
    const quint16 bound = m_listener->listen(port);
    if (bound == 0)
        return 0;
    m_base = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(bound));
    m_photos->setPublicBase(m_base);
    return bound;
}

int DevServer::connectionCount() const
{
    return m_sync ? m_sync->connectionCount() : 0;
}

void DevServer::acceptConnection(int descriptor)
{
    if (m_open >= m_policy.maxConnections) {
        // Refused at once: the answer fits in the empty send buffer, and the descriptor is
        // free again before the next one is taken.
        const QByteArray answer = HttpAnswer::error(503, "TOO_MANY_CONNECTIONS",
            QStringLiteral("the server has too many open connections; try again later"))
                                      .toBytes(true);
        (void)::send(descriptor, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
        ::close(descriptor);
        if (!m_refusing)
            qCWarning(lcDevServer) << "refusing connections:" << m_open << "are open";
        m_refusing = true;
        return;
    }
    m_refusing = false;
    auto *socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    // What the kernel holds for a client that does not read stays this small: without it Linux
    // grows the buffer to megabytes for an answer nobody takes (a photo download). On a
    // real-time connection, results the client has not taken wait in the kernel only up to
    // this much; beyond it the server leaves out the ones that newer results supersede.
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, sendBuffer);
    ++m_open;
    connect(socket, &QObject::destroyed, this, [this] { --m_open; });
    new HttpConnection(socket, m_handlers, m_policy, m_clock, m_scheduler, m_http);
}

std::optional<HttpAnswer> DevServer::upgrade(QTcpSocket *socket, const HttpRequest &request)
{
    if (!isSyncPath(requestPath(request.target)))
        return HttpAnswer::error(404, "NOT_FOUND", QStringLiteral("no such endpoint"));
    if (auto refusal = WebSocketChannel::handshakeRefusal(request))
        return refusal;
    // Each message is handed to the kernel as it is sent (so unsent data is what the client has
    // not taken): without this, a mutation's answer and the transition right after it would
    // wait for the client's delayed acknowledgement, some 40 ms.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_sync->accept(new WebSocketChannel(socket, request, m_policy, m_clock, m_scheduler));
    return std::nullopt;
}

std::optional<HttpAnswer> DevServer::refusal(const HttpRequest &request)
{
    if (!isUpload(request))
        return std::nullopt;
    try {
        return m_photos->uploadRefusal(uploadToken(requestPath(request.target)));
    } catch (const std::exception &e) {
        qCWarning(lcDevServer, "a photo upload failed: %s", e.what());
        return HttpAnswer::error(500, "INTERNAL_ERROR", QStringLiteral("internal error"));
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
            reply(m_photos->upload(uploadToken(path), request.body));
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
