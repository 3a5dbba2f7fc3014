#include "BumpCore/httpexchange.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>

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

/// One exchange in flight. Owned by the connections made on its reply, so it lives exactly as
/// long as the reply does; the time-out holds it only weakly.
struct Exchange {
    Promise<HttpResponse> promise;
    QPointer<QNetworkReply> reply;
    TimerHandle timer;
    bool timedOut = false;

    static void arm(const std::shared_ptr<Exchange> &self, Scheduler &scheduler, Duration timeout)
    {
        std::weak_ptr<Exchange> weak = self;
        self->timer = scheduler.after(timeout, [weak] {
            const auto exchange = weak.lock();
            if (!exchange || !exchange->reply)
                return;
            exchange->timedOut = true;
            exchange->reply->abort(); // emits finished, which settles the promise
        });
    }

    void finish()
    {
        timer.cancel();
        QNetworkReply *r = reply.data();
        if (!r || promise.isSettled())
            return;
        r->deleteLater();
        const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (timedOut) {
            promise.reject(URLError(URLError::Code::timedOut, QNetworkReply::TimeoutError));
        } else if (isTransportFailure(r->error())) {
            promise.reject(URLError::fromNetworkError(r->error()));
        } else if (!status.isValid()) {
            promise.reject(URLError(URLError::Code::badServerResponse));
        } else {
            promise.resolve(HttpResponse{status.toInt(), r->rawHeaderPairs(), r->readAll()});
        }
    }
};

} // namespace

Future<HttpResponse> sendHttp(QNetworkAccessManager &manager, Scheduler &scheduler,
                              QNetworkRequest request, const QByteArray &verb,
                              const QByteArray &body, Duration timeout)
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

    QObject::connect(reply, &QNetworkReply::finished, reply, [exchange] { exchange->finish(); });
    // The manager deletes its unfinished replies when it goes away. The waiter hears of it
    // from the event loop rather than from inside that destructor, so that it never resumes
    // while its own owners are half torn down.
    QObject::connect(reply, &QObject::destroyed, [exchange] {
        exchange->timer.cancel();
        if (exchange->promise.isSettled())
            return;
        const Promise<HttpResponse> promise = exchange->promise;
        const URLError cancelled(URLError::Code::cancelled, QNetworkReply::OperationCanceledError);
        if (auto *app = QCoreApplication::instance())
            QTimer::singleShot(0, app, [promise, cancelled] { promise.reject(cancelled); });
        else
            promise.reject(cancelled);
    });
    Exchange::arm(exchange, scheduler, timeout);
    return future;
}

Json parseJsonBody(const QByteArray &body)
{
    Json json = Json::parse(body.cbegin(), body.cend(), nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded())
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                            QStringLiteral("the data is not valid JSON"));
    return json;
}

} // namespace zelko
