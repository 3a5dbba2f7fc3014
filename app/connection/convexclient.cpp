#include "app/connection/convexclient.h"

#include "BumpCore/autherror.h"
#include "app/connection/logging.h"
#include "app/connection/syncurl.h"
#include "app/connection/trustedroots.h"

#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QUuid>
#include <QWebSocket>

namespace zelko {

using protocol::FunctionFailure;
using protocol::FunctionResult;

namespace {

/// What the socket may hold before it stops reading from the kernel: room for several
/// 20 KB transitions, and a fraction of what an unbounded buffer reached under a flood.
constexpr qint64 readBufferSize = 256 * 1024;

/// The largest UTF-8 buffer kept between frames; a larger frame gets one of its own.
constexpr std::size_t maxKeptFrameBuffer = 1024 * 1024;

std::exception_ptr errorOf(const FunctionFailure &failure)
{
    if (failure.data)
        return std::make_exception_ptr(ConvexError::function(failure.message, *failure.data));
    return std::make_exception_ptr(ConvexError::server(failure.message));
}

/// Checks that `args` can be written on the wire before anything is queued, so that a bad
/// value fails its own call and never the connection.
void checkArgs(const Json &args)
{
    if (!args.is_object())
        throw ConvexError::internal(QStringLiteral("arguments must be an object"));
    try {
        (void)protocol::encodeValue(args);
    } catch (const protocol::ProtocolError &e) {
        throw ConvexError::internal(QStringLiteral("cannot encode the arguments: ") + e.text());
    }
}

} // namespace

ConvexClient::ConvexClient(const QUrl &deployment, AuthProvider &provider, Clock &clock,
    Scheduler &scheduler, QObject *parent)
    : ConvexClient(deployment, provider, clock, scheduler, Options {}, parent)
{
}

ConvexClient::ConvexClient(const QUrl &deployment, AuthProvider &provider, Clock &clock,
    Scheduler &scheduler, Options options, QObject *parent)
    : QObject(parent)
    , m_url(syncUrl(deployment))
    , m_provider(provider)
    , m_clock(clock)
    , m_scheduler(scheduler)
    , m_options(std::move(options))
{
    m_options.clientId = checkedClientId(m_options.clientId);
    if (!m_options.random)
        m_options.random = [] { return QRandomGenerator::global()->generateDouble(); };
    if (!m_options.tls)
        m_options.tls = realtimeTlsConfiguration();
    m_retry = m_scheduler.after(Duration::zero(), [this] { openSocket(); });
}

ConvexClient::~ConvexClient()
{
    m_retry.cancel();
    m_silenceCheck.cancel();
    m_state = State::idle;
    // The client may be destroyed from inside a delivery, that is from inside one of the
    // socket's own signals: the socket is deleted on the next turn, not while it is on the
    // stack.
    discardSocket();
    // Consumers resume from here and may release their streams: work on copies.
    auto sinks = std::exchange(m_sinks, {});
    for (auto &[id, sink] : sinks)
        sink.complete();
    auto pending = std::exchange(m_pending, {});
    for (auto &[id, promise] : pending)
        promise.reject(ConvexError::internal(QStringLiteral("the client was closed")));
}

QByteArray ConvexClient::defaultClientId()
{
    return QByteArrayLiteral("zelko-qt-" ZELKO_VERSION);
}

// ---- authentication -----------------------------------------------------------------------

QCoro::Task<LoginResult> ConvexClient::login()
{
    return authenticate(false);
}

QCoro::Task<LoginResult> ConvexClient::loginFromStoredSession()
{
    return authenticate(true);
}

QCoro::Task<LoginResult> ConvexClient::authenticate(bool restore)
{
    QPointer<ConvexClient> self(this);
    AuthProvider &provider = m_provider;
    const std::uint64_t logouts = m_logouts;
    m_authState = AuthState::loading;
    TokenCallback callback = tokenCallback();

    std::optional<AuthSession> session;
    std::exception_ptr error;
    try {
        if (restore)
            session = co_await provider.restoreLogin(std::move(callback));
        else
            session = co_await provider.login(std::move(callback));
    } catch (...) {
        error = std::current_exception();
    }
    // A log-out began while the provider worked: what it returns belongs to the ended session.
    if (!error && self && m_logouts != logouts)
        error = std::make_exception_ptr(AuthError::noSession());
    if (error) {
        if (self && m_logouts == logouts) {
            m_authState = AuthState::unauthenticated;
            m_authSession.reset();
        }
        co_return LoginResult::failure(error);
    }
    if (self) {
        m_token = provider.idToken(*session);
        installTokenSource();
        m_authState = AuthState::authenticated;
        m_authSession = session;
    }
    co_return LoginResult::success(*session);
}

QCoro::Task<> ConvexClient::logout()
{
    QPointer<ConvexClient> self(this);
    AuthProvider &provider = m_provider;
    ++m_logouts;
    co_await provider.logout();
    if (!self)
        co_return;
    removeTokenSource();
    m_authState = AuthState::unauthenticated;
    m_authSession.reset();
}

TokenCallback ConvexClient::tokenCallback()
{
    return
        [guard = QPointer<ConvexClient>(this), logouts = m_logouts](std::optional<QString> token) {
            // A callback of a session that has since been logged out of acts on nothing.
            if (!guard || guard->m_logouts != logouts)
                return;
            if (token) {
                guard->m_token = *token;
                guard->installTokenSource();
            } else {
                // The session was rejected: the connection goes on without authentication; the
                // client's own state is left as it is.
                guard->removeTokenSource();
            }
        };
}

void ConvexClient::installTokenSource()
{
    m_session.setAuth(m_token);
    flush();
}

void ConvexClient::removeTokenSource()
{
    m_session.clearAuth();
    flush();
}

QCoro::Task<std::optional<QString>> ConvexClient::forcedToken()
{
    QPointer<ConvexClient> self(this);
    AuthProvider &provider = m_provider;
    const QString previous = m_token;
    const std::uint64_t logouts = m_logouts;
    TokenCallback callback = tokenCallback();

    std::optional<AuthSession> session;
    try {
        session = co_await provider.restoreLogin(std::move(callback));
    } catch (const std::exception &e) {
        qCWarning(lcRealtime) << "could not fetch a fresh identity token, keeping the previous one:"
                              << e.what();
    } catch (...) {
        qCWarning(lcRealtime) << "could not fetch a fresh identity token, keeping the previous one";
    }
    // Signed out meanwhile: the new connection starts without authentication.
    if (!self || m_logouts != logouts)
        co_return std::nullopt;
    if (!session)
        co_return previous;
    const QString token = provider.idToken(*session);
    m_token = token;
    co_return token;
}

// ---- queries and mutations ----------------------------------------------------------------

JsonStream ConvexClient::subscribe(const QString &udfPath, Json args)
{
    try {
        checkArgs(args);
    } catch (const ConvexError &e) {
        auto [stream, sink] = JsonStream::create(nullptr);
        sink.fail(std::make_exception_ptr(e));
        return std::move(stream);
    }
    const protocol::SubscriberId id = m_session.subscribe(udfPath, std::move(args));
    auto [stream, sink] = JsonStream::create([guard = QPointer<ConvexClient>(this), id] {
        if (guard)
            guard->unsubscribe(id);
    });
    m_sinks.emplace(id, sink);
    if (const auto result = m_session.latestResult(id)) {
        if (const auto *value = std::get_if<JsonDocument>(result.get()))
            sink.push(std::shared_ptr<const JsonDocument>(result, value));
        else
            sink.fail(errorOf(std::get<FunctionFailure>(*result)));
    }
    flush();
    return std::move(stream);
}

void ConvexClient::unsubscribe(protocol::SubscriberId subscriber)
{
    m_sinks.erase(subscriber);
    m_session.unsubscribe(subscriber);
    flush();
}

QCoro::Task<Json> ConvexClient::mutation(QString udfPath, Json args)
{
    checkArgs(args);
    const protocol::RequestId id = m_session.mutate(udfPath, std::move(args));
    Promise<Json> promise;
    auto future = promise.future();
    m_pending.emplace(id, std::move(promise));
    flush();
    co_return co_await future;
}

// ---- the connection -----------------------------------------------------------------------

void ConvexClient::openSocket()
{
    discardSocket();
    m_state = State::connecting;
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Unbounded, the socket copies whatever the kernel holds into its own buffer while we are
    // busy decoding, and a fast server makes that grow without limit. Bounded, the rest waits
    // in the kernel and TCP slows the server down.
    m_socket->setReadBufferSize(readBufferSize);
    connect(m_socket, &QWebSocket::connected, this, &ConvexClient::onConnected);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &ConvexClient::onTextMessage);
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &) {
        failTransport(QStringLiteral("the server sent a binary frame"));
    });
    // A connection that fails before it is made (a host that is not found, a refusal) reports
    // `disconnected` before `error`, and over TLS before the socket even knows its error: the
    // reason is taken a turn later, when an error that follows has had its say.
    connect(m_socket, &QWebSocket::disconnected, this, [this] {
        QMetaObject::invokeMethod(
            this,
            [this, socket = QPointer<QWebSocket>(m_socket)] {
                if (socket && socket == m_socket)
                    onSocketGone(socketFailure());
            },
            Qt::QueuedConnection);
    });
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        [this](QAbstractSocket::SocketError) { onSocketGone(socketFailure()); });
    if (m_url.scheme() == QLatin1String("wss"))
        m_socket->setSslConfiguration(*m_options.tls);

    QNetworkRequest request(m_url);
    request.setRawHeader(QByteArrayLiteral("Convex-Client"), m_options.clientId);
    m_socket->open(request);
    // A handshake that never completes counts as silence too, or the client would wait on it
    // for ever.
    m_session.frameReceived(m_clock.sinceBoot());
    scheduleSilenceCheck();
}

void ConvexClient::onConnected()
{
    m_state = State::connected;
    const auto connect = m_session.connect(
        QUuid::createUuid().toString(QUuid::WithoutBraces), m_clock.sinceBoot());
    qCInfo(lcRealtime) << "connected; attempt" << connect.connectionCount << "after"
                       << connect.lastCloseReason.value_or(QString());
    m_socket->sendTextMessage(QString::fromStdString(protocol::serializeClientMessage(connect)));
    flush();
    scheduleSilenceCheck();
    Q_EMIT connectionOpened();
}

void ConvexClient::scheduleSilenceCheck()
{
    m_silenceChecksFrom = m_clock.sinceBoot();
    armSilenceCheck();
}

void ConvexClient::armSilenceCheck()
{
    // The silence is looked at every 5 s, but a look before the limit has passed since the
    // last frame cannot find it exceeded: the process wakes only for the first look that
    // can, and a frame that comes meanwhile only moves that look on when it is reached.
    const BootTime due = m_session.nextSilenceCheck(m_silenceChecksFrom);
    m_silenceCheck = m_scheduler.after(due - m_clock.sinceBoot(), [this] {
        if (m_state != State::connected && m_state != State::connecting)
            return;
        if (m_session.serverInactive(m_clock.sinceBoot()))
            failTransport(protocol::closeReason::inactiveServer);
        else
            armSilenceCheck();
    });
}

void ConvexClient::onTextMessage(const QString &frame)
{
    if (m_state != State::connected)
        return;
    m_session.frameReceived(m_clock.sinceBoot());
    // The socket hands over text; the reader wants UTF-8. Frames of the usual size are encoded
    // into one buffer kept from frame to frame instead of a fresh allocation each time.
    QStringEncoder encoder(QStringEncoder::Utf8);
    const auto needed = std::size_t(encoder.requiredSpace(frame.size()));
    QByteArray large;
    std::string_view utf8;
    if (needed <= maxKeptFrameBuffer) {
        if (m_frameBuffer.size() < needed)
            m_frameBuffer.resize(needed);
        const char *end = encoder.appendToBuffer(m_frameBuffer.data(), frame);
        utf8 = std::string_view(m_frameBuffer.data(), std::size_t(end - m_frameBuffer.data()));
    } else {
        large = frame.toUtf8();
        utf8 = std::string_view(large.constData(), std::size_t(large.size()));
    }
    std::optional<protocol::ServerMessage> message;
    try {
        message = protocol::parseServerMessage(utf8);
    } catch (const protocol::ProtocolError &e) {
        failTransport(QStringLiteral("unreadable frame: ") + e.text());
        return;
    }
    auto received = m_session.receive(std::move(*message));
    if (received.failure) {
        failProtocol(*received.failure);
        return;
    }
    deliver(std::move(received));
}

void ConvexClient::deliver(protocol::SyncSession::Received received)
{
    // Results first, then mutations: a mutation's caller resumes only after the
    // subscriptions show its effect. Every push may resume a consumer that releases streams
    // or even destroys this client, so nothing is held across it.
    QPointer<ConvexClient> self(this);
    for (const auto &update : received.updates) {
        for (const auto subscriber : update.subscribers) {
            const auto it = m_sinks.find(subscriber);
            if (it == m_sinks.end())
                continue;
            const StreamSink sink = it->second;
            if (const auto *value = std::get_if<JsonDocument>(update.result.get()))
                sink.push(std::shared_ptr<const JsonDocument>(update.result, value)); // shared
            else
                sink.fail(errorOf(std::get<FunctionFailure>(*update.result)));
            if (!self)
                return;
        }
    }
    for (auto &completed : received.completed) {
        const auto it = m_pending.find(completed.requestId);
        if (it == m_pending.end())
            continue;
        const Promise<Json> promise = std::move(it->second);
        m_pending.erase(it);
        if (auto *value = std::get_if<Json>(&completed.result))
            promise.resolve(std::move(*value));
        else
            promise.reject(errorOf(std::get<FunctionFailure>(completed.result)));
        if (!self)
            return;
    }
}

QString ConvexClient::socketFailure() const
{
    if (!m_socket)
        return QStringLiteral("socket error");
    switch (m_socket->error()) {
    case QAbstractSocket::UnknownSocketError:
        return QStringLiteral("the server closed the connection");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("the host %1 was not found").arg(m_url.host());
    default:
        return m_socket->errorString();
    }
}

void ConvexClient::onSocketGone(const QString &reason)
{
    if (m_state == State::connecting || m_state == State::connected)
        failTransport(reason);
}

void ConvexClient::failTransport(const QString &reason)
{
    qCWarning(lcRealtime) << "connection lost:" << reason;
    discardSocket();
    m_silenceCheck.cancel();
    m_state = State::failed;
    retryAfter(m_session.transportFailed(reason, m_options.random()));
}

void ConvexClient::failProtocol(const QString &reason)
{
    qCWarning(lcRealtime) << "protocol failure:" << reason;
    // Stop reading; the socket is closed when the wait is over.
    if (m_socket)
        disconnect(m_socket, nullptr, this, nullptr);
    m_silenceCheck.cancel();
    m_state = State::failed;
    retryAfter(m_session.protocolFailed(reason, m_options.random()));
}

void ConvexClient::retryAfter(Duration delay)
{
    m_retry = m_scheduler.after(delay, [this] { reconnect(); });
}

QCoro::Task<> ConvexClient::reconnect()
{
    QPointer<ConvexClient> self(this);
    discardSocket();
    m_state = State::connecting;
    std::optional<QString> token;
    if (m_session.hasAuth())
        token = co_await forcedToken();
    if (!self || m_state != State::connecting)
        co_return;
    m_session.restart(std::move(token));
    openSocket();
}

void ConvexClient::discardSocket()
{
    if (!m_socket)
        return;
    // This may run inside one of the socket's own signals: let it go on the next turn. It
    // leaves this object's children, so that the client's own destruction does not take it.
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
    m_socket->setParent(nullptr);
    m_socket->deleteLater();
    m_socket = nullptr;
}

void ConvexClient::flush()
{
    if (m_state != State::connected || !m_socket)
        return;
    while (auto message = m_session.popNext())
        m_socket->sendTextMessage(
            QString::fromStdString(protocol::serializeClientMessage(*message)));
}

} // namespace zelko
