#pragma once

#include "platform/clock.h"

#include <QObject>

class QSocketNotifier;

namespace zelko::devserver {

/// The listening socket on 127.0.0.1 with an accept loop of its own. Qt's `QTcpServer` keeps
/// its notifier armed while `accept` fails for want of file descriptors, so the event loop wakes
/// for the waiting connection again at once, without end. Here the listener pauses instead and
/// tries again `retry` later (idle connections are closed meanwhile), and the clients already
/// connected are served in the meantime.
class Listener : public QObject {
    Q_OBJECT
public:
    /// `scheduler` must outlive the listener.
    Listener(Scheduler &scheduler, Duration retry, QObject *parent = nullptr);
    ~Listener() override;
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    /// Listens on 127.0.0.1:`port` (0 picks a free one). Returns the bound port, or 0.
    quint16 listen(quint16 port);
    /// Stops listening.
    void close();

Q_SIGNALS:
    /// A new connection; the receiver owns the descriptor.
    void accepted(int descriptor);

private:
    void acceptAll();

    Scheduler &m_scheduler;
    const Duration m_retry;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    TimerHandle m_resume;
};

} // namespace zelko::devserver
