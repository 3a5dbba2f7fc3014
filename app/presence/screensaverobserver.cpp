/*
 * Forwards the screen saver's ActiveChanged signals from three service and path pairs to the
 * callback. start connects all of them after stopping any earlier run, so a restart does not
 * connect twice; stop disconnects the same pairs and clears the callback.
 */
#include "app/presence/screensaverobserver.h"

namespace zelko {

namespace {

struct ScreenSaverSource {
    const char *service;
    const char *path;
};

// KDE publishes the freedesktop interface under both paths.
constexpr ScreenSaverSource sources[] = {
    { "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver" },
    { "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver" },
    { "org.freedesktop.ScreenSaver", "/ScreenSaver" },
};

} // namespace

ScreenSaverObserver::ScreenSaverObserver(QDBusConnection sessionBus) : m_bus(std::move(sessionBus))
{
}

ScreenSaverObserver::~ScreenSaverObserver()
{
    stop();
}

// disconnect must repeat the exact arguments of connect, which both branches share; without a bus
// nothing is connected.
void ScreenSaverObserver::connectAll(bool on)
{
    if (!m_bus.isConnected())
        return;
    for (const ScreenSaverSource &source : sources) {
        const QString service = QString::fromLatin1(source.service);
        const QString path = QString::fromLatin1(source.path);
        // The interface carries the service's name.
        if (on)
            m_bus.connect(service, path, service, QStringLiteral("ActiveChanged"), this,
                SLOT(onActiveChanged(bool)));
        else
            m_bus.disconnect(service, path, service, QStringLiteral("ActiveChanged"), this,
                SLOT(onActiveChanged(bool)));
    }
}

void ScreenSaverObserver::start(Callback callback)
{
    stop();
    m_callback = std::move(callback);
    m_started = true;
    connectAll(true);
}

void ScreenSaverObserver::stop()
{
    if (!m_started)
        return;
    m_started = false;
    m_callback = nullptr;
    connectAll(false);
}

void ScreenSaverObserver::onActiveChanged(bool active)
{
    if (m_started && m_callback) {
        // Call a copy: the callback may stop or restart this observer, which replaces m_callback
        // while it runs.
        const Callback callback = m_callback;
        callback(active);
    }
}

} // namespace zelko
