#pragma once

// Fixtures for the connection tests: a scripted WebSocket server on 127.0.0.1, a fake
// authentication provider, and helpers that run coroutines and collect streams.

#include "BumpCore/backend.h"
#include "app/connection/authprovider.h"
#include "app/protocol/messages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace zelko::test {

/// Processes Qt events until `done` holds; gives up after a generous real-time bound so that
/// a broken test fails instead of hanging. This waits for loopback I/O, never for a duration
/// of the system under test.
inline bool waitUntil(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

/// A WebSocket server that records what each connection sent and answers as the test says.
class ScriptedServer {
public:
    struct Connection {
        QWebSocket *socket = nullptr;
        QByteArray clientHeader;
        QUrl url;
        std::vector<protocol::ClientMessage> received;
        std::vector<std::string> frames;
        bool closed = false;
    };

    ScriptedServer() : m_server(QStringLiteral("scripted"), QWebSocketServer::NonSecureMode)
    {
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        QObject::connect(&m_server, &QWebSocketServer::newConnection, [this] {
            while (QWebSocket *socket = m_server.nextPendingConnection()) {
                auto connection = std::make_shared<Connection>();
                connection->socket = socket;
                connection->clientHeader
                    = socket->request().rawHeader(QByteArrayLiteral("Convex-Client"));
                connection->url = socket->requestUrl();
                QObject::connect(
                    socket, &QWebSocket::textMessageReceived, [connection](const QString &text) {
                        const std::string frame = text.toStdString();
                        connection->frames.push_back(frame);
                        connection->received.push_back(protocol::parseClientMessage(frame));
                    });
                QObject::connect(
                    socket, &QWebSocket::disconnected, [connection] { connection->closed = true; });
                m_connections.push_back(connection);
            }
        });
    }
    ~ScriptedServer()
    {
        for (auto &c : m_connections)
            delete c->socket;
    }

    QUrl httpUrl(const QString &path = QStringLiteral("/")) const
    {
        QUrl url;
        url.setScheme(QStringLiteral("http"));
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(m_server.serverPort());
        url.setPath(path);
        return url;
    }

    std::size_t connectionCount() const { return m_connections.size(); }
    Connection &connection(std::size_t i) { return *m_connections.at(i); }
    Connection &latest() { return *m_connections.back(); }

    /// Waits until the latest connection has received at least `n` messages.
    bool waitForMessages(std::size_t n)
    {
        return waitUntil([&] { return !m_connections.empty() && latest().received.size() >= n; });
    }
    bool waitForConnections(std::size_t n)
    {
        return waitUntil([&] { return m_connections.size() >= n; });
    }

    void send(const protocol::ServerMessage &message)
    {
        latest().socket->sendTextMessage(
            QString::fromStdString(protocol::serializeServerMessage(message)));
    }
    void sendRaw(const QString &frame) { latest().socket->sendTextMessage(frame); }
    /// Drops the latest connection without a closing handshake.
    void drop() { latest().socket->abort(); }

private:
    QWebSocketServer m_server;
    std::vector<std::shared_ptr<Connection>> m_connections;
};

/// An authentication provider whose answers the test sets.
class FakeProvider final : public AuthProvider {
public:
    std::function<AuthSession()> onLogin = [] {
        return AuthSession { QStringLiteral("session"), QStringLiteral("jwt-1") };
    };
    std::function<AuthSession()> onRestore = [] {
        return AuthSession { QStringLiteral("session"), QStringLiteral("jwt-1") };
    };
    int logins = 0;
    int restores = 0;
    int logouts = 0;
    TokenCallback callback;

    QCoro::Task<AuthSession> login(TokenCallback onToken) override
    {
        ++logins;
        callback = std::move(onToken);
        co_return onLogin();
    }
    QCoro::Task<> logout() override
    {
        ++logouts;
        co_return;
    }
    QCoro::Task<AuthSession> restoreLogin(TokenCallback onToken) override
    {
        ++restores;
        callback = std::move(onToken);
        co_return onRestore();
    }
    QString idToken(const AuthSession &session) const override { return session.jwt; }
};

/// The outcome of a coroutine started by a test.
template<typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;

    std::string errorText() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const std::exception &e) {
            return e.what();
        }
        return {};
    }
};

template<typename T> QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out)
{
    try {
        out->value = co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

/// Starts `task` and returns where its outcome will appear.
template<typename T> std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task)
{
    auto out = std::make_shared<Outcome<T>>();
    runInto(std::move(task), out);
    return out;
}

struct Unit { };

inline QCoro::Task<Unit> asUnit(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return Unit {};
}

/// Consumes a stream, keeping what it yields and how it ended.
struct StreamLog {
    std::vector<Json> values;
    bool ended = false;
    std::string error;
};

inline QCoro::Task<> consume(JsonStream *stream, std::shared_ptr<StreamLog> log)
{
    try {
        while (auto value = co_await stream->next())
            log->values.push_back(std::move(*value));
    } catch (const std::exception &e) {
        log->error = e.what();
    }
    log->ended = true;
}

} // namespace zelko::test
