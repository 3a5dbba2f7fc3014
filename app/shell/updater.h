#pragma once

#include "app/shell/updaterport.h"

#include <QUrl>

#include <functional>

namespace zelko {

/// The update controller. On Linux the package manager updates applications, so the
/// application never downloads or installs anything itself: a check for updates opens the
/// product's landing site in the user's browser, where the current version is offered.
class Updater final : public UpdaterPort {
public:
    /// Opens an address in the user's browser; true when the desktop took it.
    using Opener = std::function<bool(const QUrl &)>;

    /// `landingSite` is opened by `checkForUpdates`; `open` defaults to the desktop's handler.
    explicit Updater(QUrl landingSite, Opener open = {});

    /// The user-initiated check: opens the landing site. Failures are not reported.
    void checkForUpdates() override;

    QUrl landingSite() const { return m_landingSite; }

private:
    QUrl m_landingSite;
    Opener m_open;
};

} // namespace zelko
