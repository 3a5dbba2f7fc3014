/*
 * Opens the configured landing site through an injected opener, falling back to the desktop's
 * handler when no opener is given.
 */
#include "app/shell/updater.h"

#include <QDesktopServices>

namespace zelko {

Updater::Updater(QUrl landingSite, Opener open)
    : m_landingSite(std::move(landingSite))
    , m_open(open ? std::move(open)
                  : Opener([](const QUrl &url) { return QDesktopServices::openUrl(url); }))
{
}

void Updater::checkForUpdates()
{
    m_open(m_landingSite);
}

} // namespace zelko
