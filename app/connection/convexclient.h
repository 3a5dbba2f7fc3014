#pragma once

#include "BumpCore/backend.h"
#include "app/connection/authprovider.h"
#include "app/connection/convexerror.h"
#include "app/protocol/syncsession.h"
#include "platform/clock.h"

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

class QWebSocket;

namespace zelko {

/// The outcome of a log-in: the session, or the failure (never thrown by the client).
class LoginResult {
public:
    static LoginResult success(AuthSession session)
    {
        return LoginResult(std::move(session), nullptr);
    }
    static LoginResult failure(std::exception_ptr error)
    {
        return LoginResult(std::nullopt, std::move(error));
    }

    bool ok() const { return m_session.has_value(); }
    /// The session; only when `ok()`.
    const AuthSession &session() const { return *m_session; }
    /// The failure; only when not `ok()`. Throw it with `std::rethrow_exception`.
    std::exception_ptr error() const { return m_error; }

private:
    LoginResult(std::optional<AuthSession> session, std::exception_ptr error)
        : m_session(std::move(session)), m_error(std::move(error))
    {
    }
    std::optional<AuthSession> m_session;
    std::exception_ptr m_error;
};

/// The real-time backend client: keeps one WebSocket to the deployment open for its whole
/// life, reconnecting with backoff; carries live queries and mutations over it; authenticates
/// it with the provider's identity tokens.
///
/// The protocol state lives in a `protocol::SyncSession`; this object owns the socket, the
/// timers and the token source, and feeds the session. Everything runs on the thread's event
/// loop.
class ConvexClient final : public QObject {
    Q_OBJECT
public:
    enum class AuthState { unauthenticated, loading, authenticated };

    struct Options {
        /// Sent in the upgrade request's `Convex-Client` header.
        QByteArray clientId = defaultClientId();
        /// TLS for "wss"; the built-in roots by default.
        std::optional<QSslConfiguration> tls;
        /// Uniform fractions in [0, 1) for the backoff; the system's generator by default.
        std::function<double()> random;
    };

    /// Starts connecting on the next turn of the event loop. Throws `ClientSetupError` for a
    /// deployment URL that cannot be used.
    ConvexClient(const QUrl &deployment, AuthProvider &provider, Clock &clock, Scheduler &scheduler,
        Options options, QObject *parent = nullptr);
    ConvexClient(const QUrl &deployment, AuthProvider &provider, Clock &clock, Scheduler &scheduler,
        QObject *parent = nullptr);
    /// Ends every open subscription and fails every pending mutation. The client may be
    /// destroyed from anywhere, including by a stream consumer or a mutation's caller that
    /// resumes inside a delivery (that is, inside the socket's own message handler): the socket
    /// is closed at once and deleted on the next turn of the event loop.
    ~ConvexClient() override;

    /// "zelko-qt-" and the application's version.
    static QByteArray defaultClientId();

    /// The address the connection uses.
    QUrl url() const { return m_url; }

    // ---- authentication -----------------------------------------------------------------

    /// Logs in after a sign-in or sign-up (the session token is already stored).
    QCoro::Task<LoginResult> login();
    /// Logs in from the stored session.
    QCoro::Task<LoginResult> loginFromStoredSession();
    /// Logs out at the provider, then drops the connection's authentication. From the moment
    /// it begins, nothing of the session before it authenticates the connection again: a
    /// log-in still under way fails with `AuthError::noSession()`, and token callbacks and
    /// forced tokens of that session are ignored.
    QCoro::Task<> logout();

    AuthState authState() const { return m_authState; }
    /// The session while authenticated.
    const std::optional<AuthSession> &authSession() const { return m_authSession; }

    // ---- queries and mutations ----------------------------------------------------------

    /// Subscribes to a query; `args` is an object in the plain value form. The stream yields
    /// the result when it becomes known and after every transition that brings a new one; it
    /// ends with a `ConvexError` when the query fails. Releasing it unsubscribes; the query
    /// leaves the connection when no stream uses it any more.
    JsonStream subscribe(const QString &udfPath, Json args);

    /// Runs a mutation; returns its result once every subscription reflects it, or throws a
    /// `ConvexError`. A mutation in flight when the connection drops is sent again.
    QCoro::Task<Json> mutation(QString udfPath, Json args);

    // ---- inspection ---------------------------------------------------------------------

    bool isConnected() const { return m_state == State::connected; }
    const protocol::SyncSession &session() const { return m_session; }

Q_SIGNALS:
    /// The WebSocket to the deployment opened (at start and after every reconnect): the
    /// network and the backend can be reached.
    void connectionOpened();

private:
    enum class State { idle, connecting, connected, failed };

    QCoro::Task<LoginResult> authenticate(bool restore);
    TokenCallback tokenCallback();
    void installTokenSource();
    void removeTokenSource();
    QCoro::Task<std::optional<QString>> forcedToken();

    void openSocket();
    QCoro::Task<> reconnect();
    void onConnected();
    void onTextMessage(const QString &frame);
    /// Why the socket went: its error, or the server closing it.
    QString socketFailure() const;
    void onSocketGone(const QString &reason);
    /// Starts the silence checks' schedule now.
    void scheduleSilenceCheck();
    void armSilenceCheck();
    void failTransport(const QString &reason);
    void failProtocol(const QString &reason);
    void retryAfter(Duration delay);
    void discardSocket();
    void flush();
    void deliver(protocol::SyncSession::Received received);
    void unsubscribe(protocol::SubscriberId subscriber);

    QUrl m_url;
    AuthProvider &m_provider;
    Clock &m_clock;
    Scheduler &m_scheduler;
    Options m_options;

    protocol::SyncSession m_session;
    State m_state = State::idle;
    QWebSocket *m_socket = nullptr;
    TimerHandle m_silenceCheck;
    /// Where the schedule of silence checks begins.
    BootTime m_silenceChecksFrom {};
    TimerHandle m_retry;

    AuthState m_authState = AuthState::unauthenticated;
    std::optional<AuthSession> m_authSession;
    /// The identity token the connection authenticates with.
    QString m_token;
    bool m_tokenSourceInstalled = false;
    /// How many log-outs have begun; what belongs to an earlier session compares unequal.
    std::uint64_t m_logouts = 0;

    /// Each text frame in UTF-8, reused from frame to frame.
    std::string m_frameBuffer;

    std::unordered_map<protocol::SubscriberId, StreamSink> m_sinks;
    std::unordered_map<protocol::RequestId, Promise<Json>> m_pending;
};

} // namespace zelko
