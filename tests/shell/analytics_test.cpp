#include "account/httptestserver.h"
#include "app/shell/analytics.h"
#include "app/shell/appconfig.h"
#include "platform/userdefaults.h"
#include "support/virtualtime.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTest>

#include <gtest/gtest.h>

using namespace zelko;
using namespace zelko::test;

namespace {

const QString kKey = QStringLiteral("phc_test_key");
const QString kIdKey = QString::fromLatin1(AnalyticsPolicy::distinctIdKey);

class AnalyticsTest : public ::testing::Test {
protected:
    AppConfig config(const QString &key = kKey) const
    {
        AppConfig c;
        c.posthogKey = key;
        c.posthogHost = server.url().toString();
        return c;
    }

    /// The events of request `i`, after checking the envelope every batch must have.
    QJsonArray batch(std::size_t i) const
    {
        const auto &request = server.requests().at(i);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/batch/");
        EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        EXPECT_EQ(body.value(QStringLiteral("api_key")).toString(), kKey);
        return body.value(QStringLiteral("batch")).toArray();
    }

    bool waitForRequests(std::size_t n)
    {
        return QTest::qWaitFor([&] { return server.requests().size() >= n; }, 10000);
    }

    /// Lets loopback traffic that might be under way arrive (to show that nothing was sent).
    void settle() { QTest::qWait(100); }

    HttpTestServer server;
    VirtualTime time;
    MemoryDefaults defaults;
    QNetworkAccessManager network;
    Analytics analytics { network, time, time, defaults };
};

TEST_F(AnalyticsTest, WithoutAKeyNothingIsSentOrStored)
{
    analytics.startAnalytics(config(QString()));
    EXPECT_FALSE(analytics.analyticsStarted());
    analytics.capture(QStringLiteral("bump_sent"), { { QStringLiteral("reply"), true } });
    analytics.identify(
        QStringLiteral("u1"), { { QStringLiteral("username"), QStringLiteral("river") } });
    analytics.reset();
    const Future<void> flushed = analytics.flush(seconds(3));
    EXPECT_TRUE(flushed.isSettled());
    time.advanceSeconds(3600);
    settle();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(analytics.pendingCount(), 0u);
    EXPECT_EQ(defaults.value(kIdKey), std::nullopt);
}

TEST_F(AnalyticsTest, AHostThatIsNoWebAddressKeepsAnalyticsOff)
{
    AppConfig c = config();
    c.posthogHost = QStringLiteral("not a host");
    testing::internal::CaptureStderr();
    analytics.startAnalytics(c);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("POSTHOG_HOST"), std::string::npos);
    EXPECT_FALSE(analytics.analyticsStarted());
    EXPECT_EQ(defaults.value(kIdKey), std::nullopt);
}

TEST_F(AnalyticsTest, StartSendsAppOpenedOnceInABatchAfterTheInterval)
{
    analytics.startAnalytics(config());
    analytics.startAnalytics(config()); // a second start sets nothing up again
    EXPECT_TRUE(analytics.analyticsStarted());
    analytics.capture(QStringLiteral("bump_received"), { { QStringLiteral("tier"), 2 } });

    time.advance(AnalyticsPolicy::flushInterval - seconds(1));
    settle();
    EXPECT_TRUE(server.requests().empty());
    time.advanceSeconds(1);
    ASSERT_TRUE(waitForRequests(1));

    const QJsonArray events = batch(0);
    ASSERT_EQ(events.size(), 2);
    const QJsonObject opened = events[0].toObject();
    EXPECT_EQ(opened.value(QStringLiteral("event")).toString(), QStringLiteral("app_opened"));
    const QString id = opened.value(QStringLiteral("distinct_id")).toString();
    EXPECT_EQ(id.size(), 36); // a UUID
    EXPECT_EQ(defaults.stringValue(kIdKey), id);
    EXPECT_EQ(opened.value(QStringLiteral("timestamp")).toString(),
        QStringLiteral("2024-01-01T00:00:00.000Z"));
    EXPECT_FALSE(opened.value(QStringLiteral("uuid")).toString().isEmpty());
    EXPECT_EQ(opened.value(QStringLiteral("properties")).toObject().value(QStringLiteral("$lib")),
        QJsonValue(QStringLiteral("zelko-qt")));

    const QJsonObject received = events[1].toObject();
    EXPECT_EQ(received.value(QStringLiteral("event")).toString(), QStringLiteral("bump_received"));
    EXPECT_EQ(received.value(QStringLiteral("properties")).toObject().value(QStringLiteral("tier")),
        QJsonValue(2));
    EXPECT_NE(received.value(QStringLiteral("uuid")), opened.value(QStringLiteral("uuid")));

    settle();
    EXPECT_EQ(server.requests().size(), 1u); // no second app_opened, no repeat
    EXPECT_EQ(analytics.pendingCount(), 0u);
}

TEST_F(AnalyticsTest, AFullBatchGoesOutAtOnceAndTheRestWaits)
{
    analytics.startAnalytics(config());
    for (int i = 0; i < 25; ++i)
        analytics.capture(QStringLiteral("e%1").arg(i), {});
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(batch(0).size(), static_cast<int>(AnalyticsPolicy::batchSize));
    ASSERT_TRUE(QTest::qWaitFor([&] { return analytics.pendingCount() == 6; }, 10000));
    settle();
    EXPECT_EQ(server.requests().size(), 1u);
    time.advance(AnalyticsPolicy::flushInterval);
    ASSERT_TRUE(waitForRequests(2));
    const QJsonArray rest = batch(1);
    ASSERT_EQ(rest.size(), 6);
    EXPECT_EQ(rest[5].toObject().value(QStringLiteral("event")).toString(), QStringLiteral("e24"));
}

TEST_F(AnalyticsTest, IdentifyAndResetChangeTheDistinctIdAndKeepIt)
{
    analytics.startAnalytics(config());
    const QString anonymous = analytics.distinctId();
    analytics.identify(
        QStringLiteral("user-1"), { { QStringLiteral("username"), QStringLiteral("river") } });
    analytics.capture(QStringLiteral("signed_in"), {});
    analytics.reset();
    analytics.capture(QStringLiteral("after_reset"), {});
    ASSERT_TRUE(analytics.flush(seconds(3)).isSettled() || waitForRequests(1));
    ASSERT_TRUE(waitForRequests(1));

    const QJsonArray events = batch(0);
    ASSERT_EQ(events.size(), 4);
    const QJsonObject identify = events[1].toObject();
    EXPECT_EQ(identify.value(QStringLiteral("event")).toString(), QStringLiteral("$identify"));
    EXPECT_EQ(identify.value(QStringLiteral("distinct_id")).toString(), QStringLiteral("user-1"));
    const QJsonObject props = identify.value(QStringLiteral("properties")).toObject();
    EXPECT_EQ(props.value(QStringLiteral("$anon_distinct_id")).toString(), anonymous);
    EXPECT_EQ(props.value(QStringLiteral("$set")).toObject(),
        (QJsonObject { { QStringLiteral("username"), QStringLiteral("river") } }));
    EXPECT_EQ(events[2].toObject().value(QStringLiteral("distinct_id")).toString(),
        QStringLiteral("user-1"));
    const QString fresh = events[3].toObject().value(QStringLiteral("distinct_id")).toString();
    EXPECT_NE(fresh, anonymous);
    EXPECT_NE(fresh, QStringLiteral("user-1"));
    EXPECT_TRUE(analytics.analyticsStarted()); // reset does not stop analytics

    // The next launch carries on with the id in use.
    Analytics next(network, time, time, defaults);
    next.startAnalytics(config());
    EXPECT_EQ(next.distinctId(), fresh);
}

TEST_F(AnalyticsTest, AFailingServiceGetsTheSameBatchAFewTimesThenItIsDropped)
{
    server.setReply(jsonReply(503, "{}"));
    analytics.startAnalytics(config());
    analytics.flush(seconds(0)); // sends at once; the zero bound ends the flush right away
    time.runDue();
    ASSERT_TRUE(waitForRequests(1));
    Duration wait = AnalyticsPolicy::firstRetryDelay;
    for (int attempt = 2; attempt <= AnalyticsPolicy::maxAttempts; ++attempt) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return time.nextDelay() == wait; }, 10000));
        time.advance(wait);
        ASSERT_TRUE(waitForRequests(attempt));
        wait *= 2;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return analytics.pendingCount() == 0; }, 10000));
    const QJsonValue uuid = batch(0)[0].toObject().value(QStringLiteral("uuid"));
    for (int i = 0; i < AnalyticsPolicy::maxAttempts; ++i)
        EXPECT_EQ(batch(i)[0].toObject().value(QStringLiteral("uuid")), uuid);
    time.advanceSeconds(3600);
    settle();
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(AnalyticsPolicy::maxAttempts));
}

TEST_F(AnalyticsTest, ARefusedBatchIsNotSentAgain)
{
    server.setReply(jsonReply(400, R"({"type":"validation_error"})"));
    analytics.startAnalytics(config());
    analytics.flush(seconds(0));
    time.runDue();
    ASSERT_TRUE(waitForRequests(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return analytics.pendingCount() == 0; }, 10000));
    time.advanceSeconds(3600);
    settle();
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(AnalyticsTest, AServerThatNeverAnswersCostsNoWaitAndAtMostTheBoundedQueue)
{
    server.setHandler([](const HttpTestServer::Request &) { return std::nullopt; });
    analytics.startAnalytics(config());
    for (int i = 0; i < 19; ++i)
        analytics.capture(QStringLiteral("early"), {});
    ASSERT_TRUE(waitForRequests(1)); // held by the server

    // Capturing goes on while the send hangs; the queue keeps the newest events only.
    for (std::size_t i = 0; i < 3 * AnalyticsPolicy::maxQueued; ++i)
        analytics.capture(QStringLiteral("late"), { { QStringLiteral("i"), static_cast<int>(i) } });
    EXPECT_EQ(analytics.pendingCount(), AnalyticsPolicy::maxQueued + AnalyticsPolicy::batchSize);
    settle();
    EXPECT_EQ(server.requests().size(), 1u); // one request at a time

    // The time-out fails the send; it goes back to the queue's front and is retried.
    time.advance(AnalyticsPolicy::requestTimeout);
    ASSERT_TRUE(QTest::qWaitFor([&] { return time.nextDelay().has_value(); }, 10000));
    EXPECT_LE(analytics.pendingCount(), AnalyticsPolicy::maxQueued);
    server.setReply(jsonReply(200, R"({"status":1})"));
    time.advance(AnalyticsPolicy::firstRetryDelay);
    ASSERT_TRUE(waitForRequests(2));
    const QJsonArray retried = batch(1);
    ASSERT_EQ(retried.size(), static_cast<int>(AnalyticsPolicy::batchSize));
    // What survived is the newest: the last "late" event is still on its way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return analytics.pendingCount() == 0; }, 20000));
    const QJsonArray last = batch(server.requests().size() - 1);
    EXPECT_EQ(last[last.size() - 1]
                  .toObject()
                  .value(QStringLiteral("properties"))
                  .toObject()
                  .value(QStringLiteral("i")),
        QJsonValue(static_cast<int>(3 * AnalyticsPolicy::maxQueued - 1)));
}

TEST_F(AnalyticsTest, AnUnreachableServiceDoesNotHoldUpCapturing)
{
    AppConfig c = config();
    c.posthogHost = QStringLiteral("http://127.0.0.1:%1").arg(HttpTestServer::unusedPort());
    analytics.startAnalytics(c);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 200; ++i)
        analytics.capture(QStringLiteral("e"), {});
    // Generous: capturing only queues; a blocking send would take the connect time per batch.
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_LE(analytics.pendingCount(), AnalyticsPolicy::maxQueued + AnalyticsPolicy::batchSize);
    EXPECT_GT(analytics.pendingCount(), 0u);
}

TEST_F(AnalyticsTest, FlushSendsEverythingAndSettlesWhenDone)
{
    analytics.startAnalytics(config());
    for (int i = 0; i < 45; ++i)
        analytics.capture(QStringLiteral("e"), {});
    const Future<void> flushed = analytics.flush(seconds(3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return flushed.isSettled(); }, 10000));
    EXPECT_EQ(analytics.pendingCount(), 0u);
    std::size_t sent = 0;
    for (std::size_t i = 0; i < server.requests().size(); ++i)
        sent += static_cast<std::size_t>(batch(i).size());
    EXPECT_EQ(sent, 46u); // app_opened and 45
}

TEST_F(AnalyticsTest, FlushEndsAtItsBoundWhenTheServiceHangs)
{
    server.setHandler([](const HttpTestServer::Request &) { return std::nullopt; });
    analytics.startAnalytics(config());
    const Future<void> flushed = analytics.flush(seconds(3));
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_FALSE(flushed.isSettled());
    time.advanceSeconds(2.9);
    EXPECT_FALSE(flushed.isSettled());
    time.advanceSeconds(0.1);
    EXPECT_TRUE(flushed.isSettled());
}

TEST_F(AnalyticsTest, FlushEndsAtOnceWhenTheServiceIsDown)
{
    AppConfig c = config();
    c.posthogHost = QStringLiteral("http://127.0.0.1:%1").arg(HttpTestServer::unusedPort());
    analytics.startAnalytics(c);
    const Future<void> flushed = analytics.flush(seconds(3));
    EXPECT_TRUE(QTest::qWaitFor([&] { return flushed.isSettled(); }, 10000));
}

} // namespace
