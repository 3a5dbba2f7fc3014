/*
 * Fetches photos through the shared network manager and keeps each address in one of three tables:
 * decoded images, loads in flight, or failure records with a retry time. image() checks these
 * tables in that order. When the reply finishes, its handler passes the body, or nothing, to
 * finish(), which either stores the image or books the next retry with the scheduler.
 */
#include "BumpUI/photocache.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcPhotos, "zelko.ui.photos")

namespace zelko {

PhotoCache::PhotoCache(
    QNetworkAccessManager &network, const Clock &clock, Scheduler &scheduler, QObject *parent)
    : QObject(parent), m_network(network), m_clock(clock), m_scheduler(scheduler)
{
}

std::optional<QImage> PhotoCache::loadedImage(const QUrl &url) const
{
    const auto found = m_images.constFind(url);
    if (found == m_images.cend())
        return std::nullopt;
    return *found;
}

std::optional<QImage> PhotoCache::image(const QUrl &url)
{
    if (auto loaded = loadedImage(url))
        return loaded;
    if (m_loading.contains(url))
        return std::nullopt;
    // A failure record blocks only until its retryAt. After that the next call fetches again and
    // keeps the count, so the following wait is longer.
    if (const auto failure = m_failures.constFind(url);
        failure != m_failures.cend() && m_clock.sinceBoot() < (*failure)->retryAt)
        return std::nullopt;
    start(url);
    return std::nullopt;
}

void PhotoCache::start(const QUrl &url)
{
    m_loading.insert(url);
    // Signals before the request goes out, so that views can see isLoading turn true.
    Q_EMIT changed(url);
    QNetworkReply *reply = m_network.get(QNetworkRequest(url));
    // The cache owns its replies: when it goes away, they are aborted with it.
    reply->setParent(this);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
        // Deleted later rather than now, because this code runs inside the reply's own signal.
        reply->deleteLater();
        // An HTTP answer of any status carries a body; only a failed transport has none.
        const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (reply->error() == QNetworkReply::NoError || answered) {
            const QByteArray body = reply->readAll();
            finish(url, &body);
        } else {
            qCDebug(lcPhotos) << "photo load failed:" << reply->error();
            finish(url, nullptr);
        }
    });
}

void PhotoCache::finish(const QUrl &url, const QByteArray *body)
{
    // The status is not looked at: any body that decodes as an image is the photo.
    const QImage decoded = body ? QImage::fromData(*body) : QImage();
    if (!decoded.isNull()) {
        m_images.insert(url, decoded);
        m_failures.remove(url);
    } else {
        auto &failure = m_failures[url];
        if (!failure)
            failure = std::make_shared<Failure>();
        ++failure->count;
        // With the policy 5, 2, 300 the waits run 5, 10, 20, 40, 80 and 160 seconds; the seventh
        // failure's 320 is capped at 300.
        const Duration wait = waitAfter(failure->count);
        failure->retryAt = m_clock.sinceBoot() + wait;
        // The scheduled closure can outlive the cache; the guarded pointer makes it do nothing in
        // that case.
        QPointer<PhotoCache> self(this);
        failure->wake = m_scheduler.after(wait, [self, url] {
            if (self)
                Q_EMIT self->changed(url);
        });
    }
    // Cleared before the final signal, so listeners already see the load as over.
    m_loading.remove(url);
    Q_EMIT changed(url);
}

Duration PhotoCache::waitAfter(int failures) const
{
    const double wait = retryPolicy.first * std::pow(retryPolicy.factor, failures - 1);
    return seconds(std::min(wait, retryPolicy.longest));
}

} // namespace zelko
