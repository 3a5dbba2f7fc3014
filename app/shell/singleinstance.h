#pragma once

#include "platform/clock.h"

#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace zelko {

/// Limits of the hand-over between a second start and the running instance, in one place.
struct SingleInstancePolicy {
    /// A message longer than this is dropped whole.
    static constexpr qint64 maxMessageBytes = 16 * 1024;
    /// At most this many addresses of one message are delivered.
    static constexpr int maxURLs = 16;
    /// At most this many hand-overs are read at the same time; more are turned away.
    static constexpr int maxConnections = 8;
    /// A hand-over that has not ended after this long is dropped.
    static constexpr Duration readTimeout = std::chrono::seconds(5);
    /// How long a second start tries to reach the running instance.
    static constexpr int connectTimeoutMs = 2000;
    /// How long a start waits for the instance lock that another start holds.
    static constexpr int lockWaitMs = 3000;
};

/// One running instance per user. The first start holds a lock file and listens on a local
/// socket in the user's runtime folder (a folder only the user can enter; the socket itself
/// is the user's only and every peer's user id is checked); a later start hands the addresses
/// it was started with to the first and ends.
///
/// `claim` decides: it first tries to reach a running instance, and becomes the running one
/// only when nobody answers, under the lock, so two starts at the same moment never both
/// listen.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        /// This process is the running instance; `urlsReceived` reports hand-overs.
        primary,
        /// Another instance runs and has been handed the addresses: end this process.
        secondary,
        /// Neither: the runtime folder cannot be used, or another start holds the lock and
        /// does not answer. The caller decides (the application runs on alone).
        unavailable,
    };

    /// `folder` holds the socket and the lock; `scheduler` times out stalled hand-overs.
    SingleInstance(QString folder, Scheduler &scheduler, QObject *parent = nullptr);
    ~SingleInstance() override;

    /// The user's runtime folder (`$XDG_RUNTIME_DIR`, or Qt's private fallback).
    static QString defaultFolder();

    /// Hands `urls` to a running instance, or becomes the running instance. Blocks for at
    /// most a few seconds; call it before the event loop runs.
    Role claim(const QStringList &urls);
    /// Hands `urls` to a running instance, if one answers, without ever becoming it: for a
    /// start that will not run. True when one took them.
    bool handOver(const QStringList &urls) const;
    /// Stops being the running instance (a start that ends in a refusal), so that the next
    /// start can be.
    void release();

    QString socketPath() const;

    /// The texts of a hand-over message that are URLs (the first `maxURLs` of them). Anything
    /// that does not parse as an absolute URL is dropped.
    static QStringList parseMessage(const QByteArray &message);
    /// The message that hands over `urls`.
    static QByteArray encodeMessage(const QStringList &urls);

Q_SIGNALS:
    /// A later start handed over these addresses (texts as received, each a URL).
    void urlsReceived(const QStringList &urls);

private:
    bool listen();
    void accept();
    void finishReading(QLocalSocket *socket);

    QString m_folder;
    Scheduler &m_scheduler;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    struct Reader;
    std::vector<std::unique_ptr<Reader>> m_readers;
};

} // namespace zelko
