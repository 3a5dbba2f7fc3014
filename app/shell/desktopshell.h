#pragma once

#include "app/shell/shellenvironment.h"

class QNetworkAccessManager;

namespace zelko {

class Clock;
class Scheduler;
class UserDefaults;

/// The application delegate's factories on this desktop: the keychain-backed connection, the
/// notch controller on the X11 panel (with one photo cache for the process), the local
/// presence engine with the desktop's probes and observers, and the onboarding window. The
/// menu and the alert use the delegate's defaults (`QMenu::exec`, `QMessageBox::exec`).
/// Every argument must outlive the factories.
ShellFactories desktopShellFactories(QNetworkAccessManager &network, UserDefaults &defaults,
                                     Clock &clock, Scheduler &scheduler);

} // namespace zelko
