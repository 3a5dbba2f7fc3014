#pragma once

#include "app/shell/analyticsport.h"
#include "platform/async.h"
#include "platform/clock.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace zelko {

struct AppConfig;
struct HttpResponse;
class UserDefaults;

/// How the analytics client queues and sends, in one place.
struct AnalyticsPolicy {
    /// A batch goes out as soon as this many events wait, and holds at most this many.
    static constexpr std::size_t batchSize = 20;
    /// Events that wait go out at the latest this long after the first of them was captured.
    static constexpr Duration flushInterval = std::chrono::seconds(30);
    /// At most this many events wait; beyond it the oldest are dropped.
    static constexpr std::size_t maxQueued = 500;
    /// A batch that failed this many times is dropped.
    static constexpr int maxAttempts = 4;
    /// The wait before the first retry; it doubles for each later one.
    static constexpr Duration firstRetryDelay = std::chrono::seconds(5);
    /// A send still open after this long counts as failed.
    static constexpr Duration requestTimeout = std::chrono::seconds(15);
    /// The user-defaults key of the distinct id that events carry (written only once
    /// analytics is started, so nothing is stored without a project key).
    static constexpr const char *distinctIdKey = "analyticsDistinctId";
};

/// A small client of the analytics service's public capture API (`POST <host>/batch/` with
/// the project key and a list of events). Until `startAnalytics` ran with a project key, every
/// operation does nothing: nothing is sent, queued or stored.
///
/// Events wait in a bounded queue and go out in batches, one request at a time, through the
/// asynchronous network stack, so capturing never waits for the network. A batch that fails
/// (no connection, a time-out, a 5xx, 408 or 429 answer) is sent again later, a few times; a
/// batch that the service refuses with another status is dropped.
class Analytics final : public QObject, public AnalyticsPort {
    Q_OBJECT
public:
    Analytics(QNetworkAccessManager &network, Scheduler &scheduler, Clock &clock,
        UserDefaults &defaults, QObject *parent = nullptr);
    ~Analytics() override;

    /// Starts analytics at most once per process: with a project key in `config` (and an
    /// ingestion host that is a web address), the client is set up and `app_opened` captured.
    /// Without a key, or when already started, nothing happens.
    void startAnalytics(const AppConfig &config) override;
    /// True once `startAnalytics` set the client up; never reset.
    bool analyticsStarted() const override { return m_started; }

    /// Queues an event with its properties (an empty map when it has none).
    void capture(const QString &event, const QJsonObject &properties) override;
    /// Ties later events to `distinctId` and records the user's properties.
    void identify(const QString &distinctId, const QJsonObject &userProperties) override;
    /// Forgets the identified user: later events carry a new anonymous id.
    void reset() override;

    /// Sends everything queued now, batch after batch, without waiting for retries. Settles
    /// when the queue is empty, when a send fails, or after `bound`, whichever comes first;
    /// it never throws. Used when the application quits.
    Future<void> flush(Duration bound);

    /// How many events wait (those in a send in progress included).
    std::size_t pendingCount() const { return m_queue.size() + m_sending.size(); }
    /// The distinct id that the next event carries (empty before start).
    QString distinctId() const { return m_distinctId; }

private:
    enum class SendResult { sent, retry, dropped };

    void enqueue(QJsonObject event);
    void scheduleSend();
    void sendNow();
    void sendFinished(SendResult result);
    void settleFlush();
    void setDistinctId(const QString &id);
    QJsonObject newEvent(const QString &name, QJsonObject properties) const;

    static QCoro::Task<> runSend(
        QPointer<Analytics> self, Future<HttpResponse> response, std::size_t count);

    QNetworkAccessManager &m_network;
    Scheduler &m_scheduler;
    Clock &m_clock;
    UserDefaults &m_defaults;

    bool m_started = false;
    QString m_key;
    QUrl m_endpoint;
    QString m_distinctId;

    std::deque<QJsonObject> m_queue;
    std::vector<QJsonObject> m_sending;
    int m_attempts = 0;
    TimerHandle m_sendTimer;
    std::optional<Promise<void>> m_flush;
    TimerHandle m_flushBound;
};

} // namespace zelko
