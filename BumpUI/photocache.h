#pragma once

#include "platform/clock.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

namespace zelko {

/// Profile photos by address, each loaded once and kept for the life of the cache.
///
/// An address is absent, loading, or loaded (final). A load that brings no image (a transport
/// failure, or a body that does not decode) returns the address to absent, but the cache then
/// waits before it fetches that address again: 5 seconds after the first failure, doubling
/// with each further one up to 5 minutes. Without that wait, the redraw that follows every
/// failure would ask again at once and an unreachable address would be fetched in a loop.
/// When a wait ends the cache signals `changed`, so a view that still shows the photo asks
/// again. Main thread only.
class PhotoCache : public QObject {
    Q_OBJECT

public:
    /// The waits after failed loads, in seconds.
    struct RetryPolicy {
        double first;
        double factor;
        double longest;
    };
    static constexpr RetryPolicy retryPolicy{5, 2, 300};

    PhotoCache(QNetworkAccessManager &network, const Clock &clock, Scheduler &scheduler,
               QObject *parent = nullptr);

    /// The loaded photo at `url`, or none; when there is none and no load is under way (nor a
    /// wait after a failure), starts one. Returns at once.
    std::optional<QImage> image(const QUrl &url);
    /// The photo at `url` if it is loaded; starts nothing.
    std::optional<QImage> loadedImage(const QUrl &url) const;
    bool isLoading(const QUrl &url) const { return m_loading.contains(url); }

Q_SIGNALS:
    /// The photo at `url` was loaded, or its load ended without one, or a wait after a failed
    /// load ended: views that show it should ask again.
    void changed(const QUrl &url);

private:
    struct Failure {
        int count = 0;
        BootTime retryAt{};
        TimerHandle wake;
    };
    void start(const QUrl &url);
    void finish(const QUrl &url, const QByteArray *body);
    Duration waitAfter(int failures) const;

    QNetworkAccessManager &m_network;
    const Clock &m_clock;
    Scheduler &m_scheduler;
    QHash<QUrl, QImage> m_images;
    QSet<QUrl> m_loading;
    QHash<QUrl, std::shared_ptr<Failure>> m_failures;
};

} // namespace zelko
