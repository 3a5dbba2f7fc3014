#include "BumpCore/httpexchange.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

namespace zelko {

namespace {

/// Failures of the connection itself, as opposed to the error codes the network stack also
/// derives from an HTTP status (404, 500, …), which still carry a complete answer.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    const int code = static_cast<int>(error);
    return (code > 0 && code < 200) || error == QNetworkReply::ProtocolUnknownError
        || error == QNetworkReply::ProtocolFailure;
}

/// Runs `settle` on the next turn of the event loop rather than now. A waiter resumes when its
/// promise settles; settling from inside the network stack's own call (the reply's finished
/// signal, an abort, the manager's destructor) would let a waiter that drops its client or
/// network stack delete the reply while that call is still running.
void settleLater(std::function<void()> settle)
{
    if (auto *app = QCoreApplication::instance())
        QTimer::singleShot(0, app, std::move(settle));
    else
        settle();
}

void rejectLater(const Promise<HttpResponse> &promise, const URLError &error)
{
    settleLater([promise, error] { promise.reject(error); });
}

/// One exchange in flight. Owned by the connections made on its reply, so it lives exactly as
/// long as the reply does; the time-out holds it only weakly.
struct Exchange {
    Promise<HttpResponse> promise;
    QPointer<QNetworkReply> reply;
    TimerHandle timer;
    /// The whole request went out (at least once: the network stack may send it again).
    bool requestSent = false;
    /// The outcome is decided and queued for the next turn of the event loop.
    bool outcomeQueued = false;

    static void arm(const std::shared_ptr<Exchange> &self, Scheduler &scheduler, Duration timeout)
    {
        std::weak_ptr<Exchange> weak = self;
        self->timer = scheduler.after(timeout, [weak] {
            const auto exchange = weak.lock();
            if (!exchange || !exchange->reply || exchange->promise.isSettled()
                || exchange->outcomeQueued)
                return;
            exchange->outcomeQueued = true;
            // The reply emits finished from inside abort(); finish() leaves the promise alone.
            exchange->reply->abort();
            rejectLater(
                exchange->promise, URLError(URLError::Code::timedOut, QNetworkReply::TimeoutError));
        });
    }

    void finish()
    {
        timer.cancel();
        QNetworkReply *r = reply.data();
        if (!r || promise.isSettled() || outcomeQueued)
            return;
        outcomeQueued = true;
        r->deleteLater();
        const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (r->error() == QNetworkReply::RemoteHostClosedError && requestSent
            && !status.isValid()) {
            // The server took the whole request and closed without an HTTP answer. The network
            // stack reports bytes that are not HTTP (another protocol's greeting, a broken
            // status line) exactly so, closing the connection itself when the server leaves it
            // open; it cannot tell them from no bytes at all, and neither is an HTTP answer.
            rejectLater(promise, URLError(URLError::Code::badServerResponse, r->error()));
        } else if (isTransportFailure(r->error())) {
            rejectLater(promise, URLError::fromNetworkError(r->error()));
        } else if (!status.isValid()) {
            rejectLater(promise, URLError(URLError::Code::badServerResponse));
        } else {
            settleLater([promise = promise,
                            response = HttpResponse { status.toInt(), r->rawHeaderPairs(),
                                r->readAll() }] { promise.resolve(response); });
        }
    }
};

} // namespace

Future<HttpResponse> sendHttp(QNetworkAccessManager &manager, Scheduler &scheduler,
    QNetworkRequest request, const QByteArray &verb, const QByteArray &body, Duration timeout)
{
    // Sessions travel in headers only: never attach a stored cookie, never keep a new one.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    auto exchange = std::make_shared<Exchange>();
    Future<HttpResponse> future = exchange->promise.future();

    QNetworkReply *reply = verb == "GET" && body.isEmpty()
        ? manager.get(request)
        : manager.sendCustomRequest(request, verb, body);
    exchange->reply = reply;

    QObject::connect(
        reply, &QNetworkReply::requestSent, reply, [exchange] { exchange->requestSent = true; });
    QObject::connect(reply, &QNetworkReply::finished, reply, [exchange] { exchange->finish(); });
    // The manager deletes its unfinished replies when it goes away. The waiter hears of it
    // from the event loop rather than from inside that destructor, so that it never resumes
    // while its own owners are half torn down.
    QObject::connect(reply, &QObject::destroyed, [exchange] {
        exchange->timer.cancel();
        if (exchange->promise.isSettled() || exchange->outcomeQueued)
            return;
        exchange->outcomeQueued = true;
        rejectLater(exchange->promise,
            URLError(URLError::Code::cancelled, QNetworkReply::OperationCanceledError));
    });
    Exchange::arm(exchange, scheduler, timeout);
    return future;
}

Json parseJsonBody(const QByteArray &body)
{
    Json json = Json::parse(body.cbegin(), body.cend(), nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded())
        throw DecodingError(
            DecodingError::Kind::dataCorrupted, {}, QStringLiteral("the data is not valid JSON"));
    return json;
}

} // namespace zelko
