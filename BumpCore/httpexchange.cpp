#include "BumpCore/httpexchange.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <array>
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

/// 1 to 12 for an HTTP-date's month name ("Jan" … "Dec", letter case as written); 0 otherwise.
int monthNumber(QStringView name)
{
    static constexpr std::array<const char *, 12> names { "Jan", "Feb", "Mar", "Apr", "May",
        "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (name == QLatin1String(names[i]))
            return static_cast<int>(i) + 1;
    }
    return 0;
}

/// An HTTP-date: the preferred form ("Sun, 06 Nov 1994 08:49:37 GMT") or one of the two
/// obsolete ones that recipients must still accept ("Sunday, 06-Nov-94 08:49:37 GMT" and
/// asctime's "Sun Nov  6 08:49:37 1994"). The day's name is not checked against the date.
std::optional<QDateTime> httpDate(const QString &text, WallTime now)
{
    // Day, month, year and the time of day are captured in the order each form writes them.
    static const QRegularExpression preferred(QStringLiteral(
        R"(^[A-Z][a-z]{2}, ([0-9]{2}) ([A-Z][a-z]{2}) ([0-9]{4}) )"
        R"(([0-9]{2}):([0-9]{2}):([0-9]{2}) GMT$)"));
    static const QRegularExpression rfc850(QStringLiteral(
        R"(^[A-Z][a-z]{5,8}, ([0-9]{2})-([A-Z][a-z]{2})-([0-9]{2}) )"
        R"(([0-9]{2}):([0-9]{2}):([0-9]{2}) GMT$)"));
    static const QRegularExpression asctime(QStringLiteral(
        R"(^[A-Z][a-z]{2} ([A-Z][a-z]{2}) ([ 0-9][0-9]) )"
        R"(([0-9]{2}):([0-9]{2}):([0-9]{2}) ([0-9]{4})$)"));

    int day = 0;
    int month = 0;
    int year = 0;
    QRegularExpressionMatch m;
    int clock = 0; // the capture of the hour
    if (m = preferred.match(text); m.hasMatch()) {
        day = m.capturedView(1).toInt();
        month = monthNumber(m.capturedView(2));
        year = m.capturedView(3).toInt();
        clock = 4;
    } else if (m = rfc850.match(text); m.hasMatch()) {
        day = m.capturedView(1).toInt();
        month = monthNumber(m.capturedView(2));
        // A two-digit year more than 50 years ahead is the latest past year ending so.
        const auto sinceEpoch
            = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
        const int thisYear
            = QDateTime::fromMSecsSinceEpoch(sinceEpoch.count(), Qt::UTC).date().year();
        year = thisYear - thisYear % 100 + m.capturedView(3).toInt();
        if (year > thisYear + 50)
            year -= 100;
        clock = 4;
    } else if (m = asctime.match(text); m.hasMatch()) {
        month = monthNumber(m.capturedView(1));
        day = m.capturedView(2).trimmed().toInt();
        year = m.capturedView(6).toInt();
        clock = 3;
    } else {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    const QTime time(m.capturedView(clock).toInt(), m.capturedView(clock + 1).toInt(),
        m.capturedView(clock + 2).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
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

std::optional<Duration> retryAfterDelay(QStringView value, WallTime now)
{
    const QString text = value.trimmed().toString();
    if (text.isEmpty())
        return std::nullopt;
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        constexpr auto longest = std::chrono::duration_cast<std::chrono::seconds>(Duration::max());
        bool fits = false;
        const qulonglong count = text.toULongLong(&fits);
        if (!fits || count > static_cast<qulonglong>(longest.count()))
            return Duration::max();
        return std::chrono::seconds(count);
    }
    const std::optional<QDateTime> date = httpDate(text, now);
    if (!date)
        return std::nullopt;
    // In milliseconds: a date some centuries ahead lies beyond what a `WallTime` holds.
    using std::chrono::milliseconds;
    const milliseconds left = milliseconds(date->toMSecsSinceEpoch())
        - std::chrono::duration_cast<milliseconds>(now.time_since_epoch());
    if (left <= milliseconds::zero())
        return Duration::zero();
    if (left >= std::chrono::duration_cast<milliseconds>(Duration::max()))
        return Duration::max();
    return Duration(left);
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
