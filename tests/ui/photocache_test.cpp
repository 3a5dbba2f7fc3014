#include "BumpUI/photocache.h"
#include "tests/support/virtualtime.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace zelko {
namespace {

/// Counts the requests made through it; the addresses are data: URLs answered in-process.
class CountingNetwork : public QNetworkAccessManager {
public:
    int requests = 0;

protected:
    QNetworkReply *createRequest(
        Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        ++requests;
        return QNetworkAccessManager::createRequest(op, request, data);
    }
};

QByteArray redPng()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QUrl pngAddress()
{
    return QUrl(
        QStringLiteral("data:image/png;base64,") + QString::fromLatin1(redPng().toBase64()));
}

/// An HTTP server on 127.0.0.1 that answers every request with one fixed answer.
class FixedAnswerServer {
public:
    FixedAnswerServer(const QByteArray &statusLine, const QByteArray &body)
    {
        const QByteArray answer = "HTTP/1.1 " + statusLine + "\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, answer] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, answer] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write(answer);
                    socket->disconnectFromHost();
                });
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/photo.png").arg(m_server.serverPort()));
    }

private:
    QTcpServer m_server;
};

struct PhotoCacheTest : ::testing::Test {
    CountingNetwork network;
    test::VirtualTime time;
    PhotoCache cache { network, time, time };
    QSignalSpy changed { &cache, &PhotoCache::changed };

    /// Lets the load of `url` finish.
    void settle(const QUrl &url)
    {
        for (int i = 0; i < 50 && cache.isLoading(url); ++i)
            changed.wait(100);
        ASSERT_FALSE(cache.isLoading(url));
    }
};

TEST_F(PhotoCacheTest, LoadsEachAddressOnce)
{
    const QUrl url = pngAddress();
    EXPECT_FALSE(cache.image(url));
    EXPECT_TRUE(cache.isLoading(url));
    EXPECT_FALSE(cache.image(url)); // two faces with one address in one frame
    EXPECT_EQ(network.requests, 1);
    settle(url);
    const auto image = cache.image(url);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(4, 4));
    EXPECT_EQ(cache.image(url)->pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(network.requests, 1);
}

TEST_F(PhotoCacheTest, AFailedAddressIsAskedForAgainAfterAWait)
{
    const QUrl url(QStringLiteral("data:text/html,%3Chtml%3Enot%20found%3C/html%3E"));
    cache.image(url);
    settle(url);
    EXPECT_FALSE(cache.image(url));
    // The redraw after the failure asks again at once: no new request yet.
    EXPECT_EQ(network.requests, 1);
    EXPECT_FALSE(cache.isLoading(url));

    changed.clear();
    time.advanceSeconds(4.9);
    EXPECT_TRUE(changed.isEmpty());
    time.advanceSeconds(0.1);
    ASSERT_EQ(changed.count(), 1); // views that show it ask again
    EXPECT_FALSE(cache.image(url));
    EXPECT_EQ(network.requests, 2);
    settle(url);

    // The second failure waits twice as long.
    time.advanceSeconds(9.9);
    EXPECT_FALSE(cache.image(url));
    EXPECT_EQ(network.requests, 2);
    time.advanceSeconds(0.1);
    cache.image(url);
    EXPECT_EQ(network.requests, 3);
}

TEST_F(PhotoCacheTest, AnImageIsStoredWhateverTheStatus)
{
    FixedAnswerServer notFound("404 Not Found", redPng());
    cache.image(notFound.url());
    settle(notFound.url());
    const auto image = cache.loadedImage(notFound.url());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelColor(0, 0), QColor(Qt::red));

    // An error page that is no image is dropped all the same.
    FixedAnswerServer errorPage("500 Internal Server Error", "<html>oops</html>");
    cache.image(errorPage.url());
    settle(errorPage.url());
    EXPECT_FALSE(cache.loadedImage(errorPage.url()));
}

TEST_F(PhotoCacheTest, TransportFailureStoresNothing)
{
    // Nothing listens on port 1 of the loopback address.
    const QUrl url(QStringLiteral("http://127.0.0.1:1/photo.jpg"));
    cache.image(url);
    settle(url);
    EXPECT_FALSE(cache.loadedImage(url));
}

} // namespace
} // namespace zelko
