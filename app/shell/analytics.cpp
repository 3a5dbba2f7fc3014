/*
 * Collects analytics events in memory and posts them in batches to the configured service's batch
 * endpoint, once startAnalytics has found a key and a usable host. Events flow from capture or
 * identify through newEvent and enqueue to scheduleSend, sendNow, runSend and sendFinished.
 * m_queue holds waiting events and m_sending holds the batch in flight, so only one request is
 * outstanding at a time. A retryable failure puts the batch back at the front of the queue with a
 * doubling delay. flush makes batches go out back to back without retries and resolves its future
 * when nothing is left, a batch fails, or the bound runs out.
 */
#include "app/shell/analytics.h"

#include "BumpCore/httpexchange.h"
#include "BumpCore/text.h"
#include "app/shell/appconfig.h"
#include "app/shell/logging.h"
#include "platform/userdefaults.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QUuid>

#include <cstdio>

namespace zelko {

namespace {

// A random UUID without braces, so nothing ties it to the user.
QString newAnonymousId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

/// `<host>/batch/`, keeping a path the host may have (a self-hosted service behind a prefix).
std::optional<QUrl> batchEndpoint(const QString &host)
{
    // Only http or https with a host is accepted. An "/ingest" path becomes "/ingest/batch/", an
    // empty path becomes "/batch/", and any query or fragment is dropped.
    const auto url = text::parseURL(host);
    if (!url || (url->scheme() != QLatin1String("https") && url->scheme() != QLatin1String("http"))
        || url->host().isEmpty())
        return std::nullopt;
    QUrl endpoint = *url;
    QString path = endpoint.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    endpoint.setPath(path + QStringLiteral("batch/"));
    endpoint.setQuery(QString());
    endpoint.setFragment(QString());
    return endpoint;
}

bool isRetryable(int status)
{
    // Timeouts (408), rate limits (429) and server errors are retried; every other non-2xx status
    // drops the batch.
    return status == 408 || status == 429 || status >= 500;
}

} // namespace

Analytics::Analytics(QNetworkAccessManager &network, Scheduler &scheduler, Clock &clock,
    UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_scheduler(scheduler)
    , m_clock(clock)
    , m_defaults(defaults)
{
}

Analytics::~Analytics() = default;

void Analytics::startAnalytics(const AppConfig &config)
{
    // A missing key or a second call returns without effect.
    if (config.posthogKey.isEmpty() || m_started)
        return;
    const auto endpoint = batchEndpoint(config.posthogHost);
    if (!endpoint) {
        // Without a place to send to, starting would only pile events up.
        std::fprintf(stderr, "zelko: POSTHOG_HOST is not a web address; analytics stays off\n");
        return;
    }
    m_key = config.posthogKey;
    m_endpoint = *endpoint;
    // Events of one installation belong together across launches, as the service's own
    // clients do it: the distinct id is kept, and made only now that analytics is on.
    const auto stored = m_defaults.stringValue(QString::fromLatin1(AnalyticsPolicy::distinctIdKey));
    // A stored id is reused only if it is non-empty and at most 200 characters. Otherwise a new
    // one is made and stored.
    if (stored && !stored->isEmpty() && stored->size() <= 200) {
        m_distinctId = *stored;
    } else {
        setDistinctId(newAnonymousId());
    }
    m_started = true;
    capture(QStringLiteral("app_opened"), {});
}

void Analytics::capture(const QString &event, const QJsonObject &properties)
{
    if (!m_started)
        return;
    enqueue(newEvent(event, properties));
}

void Analytics::identify(const QString &distinctId, const QJsonObject &userProperties)
{
    if (!m_started || distinctId.isEmpty())
        return;
    // Changing the id adds "$anon_distinct_id" holding the old one. setDistinctId runs before
    // newEvent, so the event carries the new id.
    QJsonObject properties { { QStringLiteral("$set"), userProperties } };
    if (distinctId != m_distinctId)
        properties.insert(QStringLiteral("$anon_distinct_id"), m_distinctId);
    setDistinctId(distinctId);
    enqueue(newEvent(QStringLiteral("$identify"), properties));
}

void Analytics::reset()
{
    if (!m_started)
        return;
    // Events already queued keep the id that newEvent stamped on them when they were made.
    setDistinctId(newAnonymousId());
}

Future<void> Analytics::flush(Duration bound)
{
    // Calls made while a flush is pending share one promise and one future.
    if (!m_flush)
        m_flush.emplace();
    Future<void> future = m_flush->future();
    if (m_queue.empty() && m_sending.empty()) {
        settleFlush();
        return future;
    }
    // The bound resolves the future even if a send is still running.
    m_flushBound = m_scheduler.after(bound, [this] { settleFlush(); });
    // A retry that waits would outlast the quit: send at once instead.
    if (m_sending.empty())
        sendNow();
    return future;
}

void Analytics::setDistinctId(const QString &id)
{
    m_distinctId = id;
    m_defaults.setValue(QString::fromLatin1(AnalyticsPolicy::distinctIdKey), id);
}

QJsonObject Analytics::newEvent(const QString &name, QJsonObject properties) const
{
    properties.insert(QStringLiteral("$lib"), QStringLiteral("zelko-qt"));
    properties.insert(QStringLiteral("$lib_version"), QStringLiteral(ZELKO_VERSION));
    // The timestamp comes from the injected clock, as ISO UTC with milliseconds. Each event gets
    // its own uuid.
    const auto ms
        = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now().time_since_epoch());
    return QJsonObject {
        { QStringLiteral("event"), name },
        { QStringLiteral("distinct_id"), m_distinctId },
        { QStringLiteral("properties"), properties },
        { QStringLiteral("timestamp"),
            QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::UTC).toString(Qt::ISODateWithMs) },
        { QStringLiteral("uuid"), QUuid::createUuid().toString(QUuid::WithoutBraces) },
    };
}

void Analytics::enqueue(QJsonObject event)
{
    m_queue.push_back(std::move(event));
    // Past maxQueued the oldest event is dropped, so the queue never grows beyond that.
    if (m_queue.size() > AnalyticsPolicy::maxQueued) {
        qCDebug(lcShell) << "queue full; dropping the oldest event";
        m_queue.pop_front();
    }
    scheduleSend();
}

void Analytics::scheduleSend()
{
    if (!m_sending.empty() || m_queue.empty())
        return;
    // Sends at once when a full batch is waiting or a flush is pending. Otherwise it starts one
    // timer, which later events do not restart.
    if (m_queue.size() >= AnalyticsPolicy::batchSize || m_flush) {
        m_sendTimer.cancel();
        sendNow();
    } else if (!m_sendTimer.isActive()) {
        m_sendTimer = m_scheduler.after(AnalyticsPolicy::flushInterval, [this] { sendNow(); });
    }
}

void Analytics::sendNow()
{
    m_sendTimer.cancel();
    if (!m_sending.empty() || m_queue.empty())
        return;
    // Takes up to batchSize of the oldest events and moves them into m_sending, so a retry can put
    // them back.
    const std::size_t count = std::min(m_queue.size(), AnalyticsPolicy::batchSize);
    QJsonArray batch;
    for (std::size_t i = 0; i < count; ++i) {
        batch.append(m_queue.front());
        m_sending.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
    }
    const QJsonObject body { { QStringLiteral("api_key"), m_key },
        { QStringLiteral("batch"), batch } };

    QNetworkRequest request(m_endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // The key belongs to this host only; never follow a redirect elsewhere with it.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The QPointer lets runSend skip sendFinished if this object was destroyed while the request
    // was running.
    runSend(this,
        sendHttp(m_network, m_scheduler, request, "POST",
            QJsonDocument(body).toJson(QJsonDocument::Compact), AnalyticsPolicy::requestTimeout),
        count);
}

QCoro::Task<> Analytics::runSend(
    QPointer<Analytics> self, Future<HttpResponse> response, std::size_t count)
{
    // Starts as retry, so an exception such as a timeout or a network error is retried.
    SendResult result = SendResult::retry;
    try {
        const HttpResponse answer = co_await response;
        if (answer.status >= 200 && answer.status < 300)
            result = SendResult::sent;
        else if (!isRetryable(answer.status))
            result = SendResult::dropped;
        qCDebug(lcShell) << "batch of" << count << "answered" << answer.status;
    } catch (const std::exception &) {
        qCDebug(lcShell) << "batch of" << count << "not delivered";
    }
    if (self)
        self->sendFinished(result);
}

void Analytics::sendFinished(SendResult result)
{
    // m_attempts counts consecutive failures and is reset after any other outcome. The delay is
    // firstRetryDelay times 2^(m_attempts-1), so the first, second and third retries wait one, two
    // and four times firstRetryDelay.
    if (result == SendResult::retry && ++m_attempts < AnalyticsPolicy::maxAttempts && !m_flush) {
        // Back to the front, in order; what no longer fits is the oldest, and goes.
        for (auto it = m_sending.rbegin(); it != m_sending.rend(); ++it)
            m_queue.push_front(std::move(*it));
        m_sending.clear();
        // Trimming from the front drops the requeued events first, since they are the oldest.
        while (m_queue.size() > AnalyticsPolicy::maxQueued)
            m_queue.pop_front();
        const Duration delay = AnalyticsPolicy::firstRetryDelay * (1 << (m_attempts - 1));
        m_sendTimer = m_scheduler.after(delay, [this] { sendNow(); });
        return;
    }
    // Reached on success, on a non-retryable status, when attempts are exhausted, or during a
    // flush; every batch that was not sent is discarded.
    if (result != SendResult::sent)
        qCInfo(lcShell) << "dropping a batch of" << m_sending.size() << "events";
    m_sending.clear();
    m_attempts = 0;
    if (m_flush) {
        // During a flush, the next batch goes out at once until the queue empties. The first
        // failure ends the flush.
        if (result != SendResult::sent || m_queue.empty()) {
            settleFlush();
            return;
        }
        sendNow();
        return;
    }
    scheduleSend();
}

void Analytics::settleFlush()
{
    m_flushBound.cancel();
    // std::exchange clears m_flush before resolving, so the object leaves flush mode and a
    // repeated settle finds nothing to resolve.
    if (auto promise = std::exchange(m_flush, std::nullopt))
        promise->resolve();
}

} // namespace zelko
