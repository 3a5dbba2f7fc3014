#pragma once

#include "app/shell/appconfig.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QMenu;
class QMessageBox;
class QNetworkAccessManager;

namespace zelko {

class AnalyticsPort;
class AppDelegate;
class Clock;
class ConnectionPort;
class LoginItemPort;
class NotchModel;
class NotchPort;
class OnboardingPort;
class Pasteboard;
class PresencePort;
class PresenceReporter;
class Scheduler;
class UpdaterPort;
class UserDefaults;

/// How the application delegate makes the objects that come and go, or that need the desktop.
/// Production wiring is `desktopShellFactories()`; tests hand in fakes.
struct ShellFactories {
    /// The session store, account client, authentication provider, real-time client and
    /// `Backend` adapter, in that order, for `config`. May throw when the configuration cannot
    /// be used (an unusable deployment address).
    std::function<std::unique_ptr<ConnectionPort>(const AppConfig &config)> makeConnection;
    /// A notch controller over the model, not started.
    std::function<std::unique_ptr<NotchPort>(NotchModel &model)> makeNotch;
    /// A presence engine that owns `reporter`, not started.
    std::function<std::unique_ptr<PresencePort>(std::unique_ptr<PresenceReporter> reporter)>
        makePresence;
    /// An onboarding window (not shown) whose model reaches the application through the
    /// delegate's onboarding services and starts with `code` in its code field.
    std::function<std::unique_ptr<OnboardingPort>(
        AppDelegate &delegate, std::optional<QString> code)>
        makeOnboarding;
    /// Pops `menu` up at the pointer and returns when it closed (default: `QMenu::exec` at
    /// the cursor, no item under the pointer).
    std::function<void(QMenu &menu)> popUpMenu;
    /// Runs the alert modally and returns the button that answered it (default:
    /// `QMessageBox::exec`, then `clickedButton()`).
    std::function<QAbstractButton *(QMessageBox &box)> runAlert;
};

/// Everything the application delegate is given. The referenced objects must outlive it.
struct ShellEnvironment {
    AppConfig config;
    /// The short version string in the settings menu's header; empty shows none.
    QString version;
    UserDefaults &defaults;
    Clock &clock;
    Scheduler &scheduler;
    /// The shared HTTP stack (photo uploads).
    QNetworkAccessManager &network;
    AnalyticsPort &analytics;
    LoginItemPort &loginItem;
    UpdaterPort &updater;
    Pasteboard &pasteboard;
    ShellFactories factories;
    /// Ends the process; called once the delegate agreed to terminate.
    std::function<void()> quit;
};

} // namespace zelko
