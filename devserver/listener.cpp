/*
 * Holds a non-blocking loopback listening socket and empties its accept queue whenever a
 * QSocketNotifier reports it readable, emitting each new descriptor. listen first closes any
 * earlier socket; close drops the notifier and the retry timer handle before it closes the
 * descriptor.
 */
#include "devserver/listener.h"

#include "devserver/logging.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelko::devserver {

Listener::Listener(Scheduler &scheduler, Duration retry, QObject *parent)
    : QObject(parent), m_scheduler(scheduler), m_retry(retry)
{
}

Listener::~Listener()
{
    close();
}

quint16 Listener::listen(quint16 port)
{
    close();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reports the port actually bound, which is how listen(0) learns the free port it
    // was given.
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(fd, SOMAXCONN) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return 0;
    }
    m_fd = fd;
    m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Listener::acceptAll);
    return ntohs(address.sin_port);
}

void Listener::close()
{
    m_resume = {};
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void Listener::acceptAll()
{
    while (m_fd >= 0) {
        // m_fd is checked on each pass, so a receiver of accepted that calls close ends the loop;
        // otherwise it runs until EAGAIN, since one wake-up can stand for several waiting clients.
        const int descriptor = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            Q_EMIT accepted(descriptor);
            continue;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED: // the client left before it was taken: take the next one
            continue;
        case EAGAIN:
            return; // no one else waits
        default:
            // Out of descriptors (EMFILE, ENFILE) or memory: the waiting connection stays in the
            // queue and would wake the loop again at once. Stop watching until the retry.
            qCWarning(lcDevServer, "accepting a connection failed (%s); trying again in %.0f s",
                std::strerror(errno), toSeconds(m_retry));
            m_notifier->setEnabled(false);
            // The notifier is disabled first so the connection still queued cannot wake the loop;
            // the timer turns it back on and empties the queue.
            m_resume = m_scheduler.after(m_retry, [this] {
                m_notifier->setEnabled(true);
                acceptAll();
            });
            return;
        }
    }
}

} // namespace zelko::devserver
