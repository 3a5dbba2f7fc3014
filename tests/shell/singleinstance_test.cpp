/*
 * Tests that the first SingleInstance to claim a folder becomes primary and that each later one
 * claiming the same folder becomes secondary, handing over only the URL-shaped arguments, which
 * the primary emits through urlsReceived. The fixture makes the primary `first` over a temporary
 * folder and virtual time, and spies on its signal before any claim. rawClient writes raw bytes to
 * that socket so the tests can reach the limits of SingleInstancePolicy: message size, read
 * time-out and connection count. The last test checks parseMessage on its own.
 */
#include "app/shell/singleinstance.h"
#include "support/virtualtime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace zelko;
using namespace zelko::test;
using Role = SingleInstance::Role;

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    /// A client that connects and writes `bytes`, and closes only when `close` says so.
    std::unique_ptr<QLocalSocket> rawClient(const QByteArray &bytes, bool close)
    {
        // The socket is returned even if connecting fails; the failed expectation is recorded but
        // the test goes on.
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(first.socketPath());
        EXPECT_TRUE(socket->waitForConnected(2000));
        socket->write(bytes);
        socket->flush();
        // A socket left open lets a test hold a connection past the read time-out or the
        // connection limit.
        if (close)
            socket->disconnectFromServer();
        return socket;
    }

    QTemporaryDir runtime;
    // The folder does not exist yet, so the first claim must create it before the socket path can
    // exist.
    QString folder = QDir(runtime.path()).filePath(QStringLiteral("run"));
    VirtualTime time;
    SingleInstance first { folder, time };
    // Spying before any claim means every emission, including late or unwanted ones, is counted.
    QSignalSpy received { &first, &SingleInstance::urlsReceived };
};

TEST_F(SingleInstanceTest, ASecondStartHandsItsURLsToTheFirstAndOnlyURLsArrive)
{
    ASSERT_EQ(first.claim({}), Role::primary);
    const QFileInfo socket(first.socketPath());
    ASSERT_TRUE(socket.exists());
    // Nobody but the user may connect.
    EXPECT_FALSE(socket.permissions()
        & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));

    SingleInstance second(folder, time);
    // Of these four arguments, only the first and last are URLs, and the emitted list keeps them
    // in the order given.
    EXPECT_EQ(second.claim({ QStringLiteral("zelko://invite/ABCD-EFGH"), QStringLiteral("--help"),
                  QStringLiteral("not a url"), QStringLiteral("https://zelko.app/i/X") }),
        Role::secondary);
    ASSERT_TRUE(received.wait(5000));
    EXPECT_EQ(received.at(0).at(0).toStringList(),
        (QStringList {
            QStringLiteral("zelko://invite/ABCD-EFGH"), QStringLiteral("https://zelko.app/i/X") }));
    // Both instances derive the same socket path from the same folder.
    EXPECT_TRUE(second.socketPath() == first.socketPath());
}

TEST_F(SingleInstanceTest, AStartWithNothingToHandOverStillEndsAndReportsNothing)
{
    ASSERT_EQ(first.claim({}), Role::primary);
    SingleInstance second(folder, time);
    // Only the third instance's URL leads to an emission, so a count of one shows that this empty
    // hand-over emitted nothing.
    EXPECT_EQ(second.claim({}), Role::secondary);
    SingleInstance third(folder, time);
    EXPECT_EQ(third.claim({ QStringLiteral("zelko://invite/ABCD-EFGH") }), Role::secondary);
    ASSERT_TRUE(received.wait(5000));
    EXPECT_EQ(received.count(), 1);
}

TEST_F(SingleInstanceTest, WhatADeadInstanceLeftBehindDoesNotKeepTheNextFromRunning)
{
    // The folder must exist before the leftover files can be written into it ahead of any claim.
    ASSERT_TRUE(QDir().mkpath(folder));
    // A socket file nobody listens on, and a lock whose process is gone.
    {
        QFile stale(first.socketPath());
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    {
        QFile lock(QDir(folder).filePath(QStringLiteral("zelko.lock")));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write("999999999\nzelko\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    // Claiming succeeds as primary despite the socket file and lock left in the folder.
    ASSERT_EQ(first.claim({}), Role::primary);
    SingleInstance second(folder, time);
    EXPECT_EQ(second.claim({ QStringLiteral("zelko://invite/ABCD-EFGH") }), Role::secondary);
    EXPECT_TRUE(received.wait(5000));
}

TEST_F(SingleInstanceTest, OversizedStalledAndExcessHandOversAreDroppedAndOthersStillArrive)
{
    ASSERT_EQ(first.claim({}), Role::primary);

    // Too long: dropped whole, even though it begins with a URL.
    QByteArray huge = "zelko://invite/AAAA-AAAA\n";
    // With its 25-byte URL line, the message is maxMessageBytes + 25 bytes long, over the limit.
    huge += QByteArray(SingleInstancePolicy::maxMessageBytes, 'x');
    auto big = rawClient(huge, true);

    // Stalled: a URL line but the peer never closes; dropped at the read time-out.
    auto stalled = rawClient("zelko://invite/BBBB-BBBB\n", false);
    // The instance accepts it on a later turn of the event loop; from then on, the read
    // time-out passing makes it hang up.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Each poll moves virtual time by a full read time-out, so once the instance has
            // accepted the stalled socket, the next poll makes it hang up.
            time.advance(SingleInstancePolicy::readTimeout);
            return stalled->state() == QLocalSocket::UnconnectedState;
        },
        5000));

    SingleInstance later(folder, time);
    EXPECT_EQ(later.claim({ QStringLiteral("zelko://invite/CCCC-CCCC") }), Role::secondary);
    ASSERT_TRUE(received.wait(5000));
    // Waiting a little longer lets any late emission from the oversized or stalled client show up
    // before the count is checked.
    QTest::qWait(50);
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).toStringList(),
        QStringList { QStringLiteral("zelko://invite/CCCC-CCCC") });
}

TEST_F(SingleInstanceTest, ConnectionsBeyondTheLimitAreTurnedAway)
{
    ASSERT_EQ(first.claim({}), Role::primary);
    std::vector<std::unique_ptr<QLocalSocket>> open;
    // Opens maxConnections + 2 sockets and closes none of them, so two are over the limit.
    for (int i = 0; i < SingleInstancePolicy::maxConnections + 2; ++i)
        open.push_back(rawClient("zelko://invite/DDDD-DDDD\n", false));
    // The ones over the limit are closed by the instance at once.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::count_if(open.begin(), open.end(), [](const auto &s) {
                return s->state() == QLocalSocket::UnconnectedState;
            }) == 2;
        },
        5000));
    // Once closed, each accepted socket delivers its one URL line, so the count reaches
    // maxConnections and the two turned-away sockets add nothing.
    for (auto &socket : open)
        socket->disconnectFromServer();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return received.count() == SingleInstancePolicy::maxConnections; }, 5000));
}

TEST(SingleInstanceMessage, OnlyTheFirstURLsOfAMessageCount)
{
    EXPECT_EQ(SingleInstance::parseMessage(""), QStringList());
    // A single line without a trailing newline still counts as a URL.
    EXPECT_EQ(SingleInstance::parseMessage("zelko://invite/ABCD-EFGH"),
        QStringList { QStringLiteral("zelko://invite/ABCD-EFGH") });
    // This message yields nothing at all, not even its last line, which ends in a carriage return.
    EXPECT_EQ(SingleInstance::parseMessage("zelko://invite/A B\n\x01zelko://x\nrelative/path\n"
                                           "\xff\xfe\nhttps://ok.test/i/Z\r\n"),
        QStringList());
    QStringList many;
    for (int i = 0; i < SingleInstancePolicy::maxURLs + 5; ++i)
        many.append(QStringLiteral("zelko://invite/%1").arg(i));
    // Encodes maxURLs + 5 URLs; parsing keeps only the first maxURLs, in order.
    const QStringList parsed = SingleInstance::parseMessage(SingleInstance::encodeMessage(many));
    EXPECT_EQ(parsed, many.mid(0, SingleInstancePolicy::maxURLs));
}

} // namespace
