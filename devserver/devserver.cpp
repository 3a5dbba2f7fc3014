#include "devserver/devserver.h"

#include "devserver/accountservice.h"
#include "devserver/backendfunctions.h"
#include "devserver/identitytokens.h"
#include "devserver/logging.h"
#include "devserver/photostorage.h"
#include "devserver/store.h"
#include "devserver/syncserver.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QWebSocket>

namespace zelko::devserver {

namespace {

QByteArray header(const QHttpServerRequest &request, const QByteArray &name)
{
    for (const auto &[key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

/// A WebSocket upgrade: Qt's HTTP server hands it to its WebSocket side once a handler has
/// claimed it, so the handler claims it without answering.
bool isUpgrade(const QHttpServerRequest &request)
{
    return header(request, "upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

bool isSyncPath(const QString &path)
{
    static const QRegularExpression versioned(
        QStringLiteral(R"(\A/api/[0-9A-Za-z.+_-]{1,40}/sync\z)"));
    return path == QLatin1String("/api/sync") || versioned.match(path).hasMatch();
}

} // namespace

DevServer::DevServer(const QString &dataDir, Policy policy, const Clock &clock,
    Scheduler &scheduler, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_store(std::make_unique<Store>(dataDir))
    , m_tokens(std::make_unique<IdentityTokens>(*m_store, clock, policy.identityTokenLifetime))
    , m_accounts(std::make_unique<AccountService>(
          *m_store, PasswordHasher(policy.passwordIterations), *m_tokens, clock))
    , m_photos(std::make_unique<PhotoStorage>(*m_store, clock))
    , m_functions(std::make_unique<BackendFunctions>(*m_store, *m_photos, clock, policy))
    , m_sync(new SyncServer(*m_functions, *m_tokens, clock, scheduler, this))
{
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &DevServer::acceptWebSockets);
}

DevServer::~DevServer()
{
    // The connections use the functions and the store: end them first.
    delete m_sync;
    m_sync = nullptr;
}

quint16 DevServer::start(quint16 port)
{
    const quint16 bound = listen(QHostAddress::LocalHost, port);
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

void DevServer::acceptWebSockets()
{
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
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

bool DevServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    if (isUpgrade(request))
        return true;
    const QString path = request.url().path();
    const QByteArray method = QVariant::fromValue(request.method()).toString().toUpper().toLatin1();
    HttpAnswer answer;
    // What the log may say about the request: the route, never the path, which can be a secret
    // (an upload address is its token).
    const char *route = "an unknown address";
    try {
        static const QString authPrefix = QStringLiteral("/api/auth/");
        static const QString uploadPrefix = QStringLiteral("/api/storage/upload/");
        static const QString storagePrefix = QStringLiteral("/api/storage/");
        if (path.startsWith(authPrefix)) {
            route = "an account request";
            if (request.body().size() > Limits::maxAuthBody)
                answer = HttpAnswer::error(
                    413, "PAYLOAD_TOO_LARGE", QStringLiteral("the body is too large"));
            else
                answer = m_accounts->handle(path.mid(authPrefix.size()), method,
                    header(request, "authorization"), request.body());
        } else if (path.startsWith(uploadPrefix) && method == "POST") {
            route = "a photo upload";
            answer = m_photos->upload(
                path.mid(uploadPrefix.size()), header(request, "content-type"), request.body());
        } else if (path.startsWith(storagePrefix) && method == "GET") {
            route = "a photo download";
            answer = m_photos->download(path.mid(storagePrefix.size()));
        } else {
            answer = HttpAnswer::error(404, "NOT_FOUND", QStringLiteral("no such endpoint"));
        }
    } catch (const std::exception &e) {
        qCWarning(lcDevServer, "%s failed: %s", route, e.what());
        answer = HttpAnswer::error(500, "INTERNAL_ERROR", QStringLiteral("internal error"));
    }

    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(answer.status));
    responder.writeHeader("Content-Type", answer.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(answer.body.size()));
    for (const auto &[name, value] : answer.headers)
        responder.writeHeader(name, value);
    responder.writeBody(answer.body);
    return true;
}

void DevServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    if (isUpgrade(request))
        return;
    const HttpAnswer answer
        = HttpAnswer::error(404, "NOT_FOUND", QStringLiteral("no such endpoint"));
    makeResponder(request, socket)
        .write(answer.body, answer.contentType, QHttpServerResponder::StatusCode::NotFound);
}

} // namespace zelko::devserver
