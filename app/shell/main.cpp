// zelko: the executable. It makes the process-wide services, makes sure one instance runs per
// user, hands everything to the application delegate and runs the event loop. The application
// has no window of its own: it lives in the notch strip and, until someone signs in, in the
// onboarding window; closing the last window does not end it.

#include "app/notch/desktopnotch.h"
#include "app/shell/analytics.h"
#include "app/shell/appconfig.h"
#include "app/shell/appdelegate.h"
#include "app/shell/bundle.h"
#include "app/shell/desktopshell.h"
#include "app/shell/logging.h"
#include "app/shell/loginitem.h"
#include "app/shell/shellenvironment.h"
#include "app/shell/singleinstance.h"
#include "app/shell/systempasteboard.h"
#include "app/shell/updater.h"
#include "platform/clock.h"
#include "platform/userdefaults.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace zelko;

namespace {

/// The analytics still queued at the end get this long to go out.
constexpr Duration analyticsFlushBound = std::chrono::seconds(2);

/// The write end of the pipe through which a signal reaches the event loop.
int signalPipe[2] = { -1, -1 };

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

/// SIGTERM, SIGINT and SIGHUP (the desktop, a terminal, the session ending) become `request`
/// on the event loop, which asks the delegate whether to end, instead of ending at once.
void handleTerminationSignals(QObject *context, std::function<void()> request)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        std::perror("zelko: socketpair");
        return;
    }
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(
        notifier, &QSocketNotifier::activated, context, [request = std::move(request)] {
            char drained[16];
            [[maybe_unused]] const auto n = ::read(signalPipe[0], drained, sizeof drained);
            request();
        });
    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : { SIGTERM, SIGINT, SIGHUP })
        ::sigaction(sig, &action, nullptr);
}

QCoro::Task<> flushThenQuit(Future<void> flushed)
{
    co_await flushed; // never throws
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char **argv)
{
    // The notch is an X11 panel: on a Wayland session the application runs through XWayland,
    // where a client may place its own windows.
    preferX11ForNotch();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zelko"));
    QApplication::setApplicationVersion(QStringLiteral(ZELKO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.quillmarsh.zelko"));
    QApplication::setQuitOnLastWindowClosed(false);

    SystemClock clock;
    BootTimeScheduler scheduler;

    // The desktop starts the application with the links it opens (the entry's %u); anything
    // that is not a URL is ignored. A second start hands them over and ends here.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    SingleInstance instance(SingleInstance::defaultFolder(), scheduler);
    switch (instance.claim(arguments)) {
    case SingleInstance::Role::secondary:
        return 0;
    case SingleInstance::Role::unavailable:
        qCWarning(lcShell) << "cannot tell whether zelko already runs; starting anyway";
        break;
    case SingleInstance::Role::primary:
        break;
    }

    const Bundle bundle = Bundle::main();
    const AppConfig config = AppConfig::load(bundle);
    try {
        config.checkConvexURL(bundle);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "zelko: cannot start: %s\n", error.what());
        return 1;
    }
    JsonFileDefaults defaults;
    QNetworkAccessManager network;
    Analytics analytics(network, scheduler, clock, defaults);
    LoginItem loginItem = LoginItem::forCurrentUser();
    Updater updater(config.landingSite);
    SystemPasteboard pasteboard;

    ShellEnvironment environment {
        .config = config,
        .version
        = bundle.infoText(QStringLiteral("CFBundleShortVersionString")).value_or(QString()),
        .defaults = defaults,
        .clock = clock,
        .scheduler = scheduler,
        .network = network,
        .analytics = analytics,
        .loginItem = loginItem,
        .updater = updater,
        .pasteboard = pasteboard,
        .factories = desktopShellFactories(network, defaults, clock, scheduler),
        // The delegate agreed to end: what analytics still holds goes out first, briefly.
        .quit = [&analytics] { flushThenQuit(analytics.flush(analyticsFlushBound)); },
    };
    AppDelegate delegate(std::move(environment));

    handleTerminationSignals(&delegate, [&delegate] { delegate.terminate(); });
    // The end of the desktop session asks to quit like any other request.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &delegate,
        [&delegate](QSessionManager &manager) {
            manager.setRestartHint(QSessionManager::RestartNever);
            delegate.terminate();
        });
    QObject::connect(&instance, &SingleInstance::urlsReceived, &delegate,
        [&delegate](const QStringList &texts) { delegate.openLinks(texts); });

    // Launching finishes once the event loop runs. Links of this start come first, so that a
    // code they carry is pending before the clipboard is looked at.
    QTimer::singleShot(0, &delegate, [&delegate, arguments] {
        if (!arguments.isEmpty())
            delegate.openLinks(arguments);
        try {
            delegate.launch();
        } catch (const std::exception &error) {
            std::fprintf(stderr, "zelko: cannot start: %s\n", error.what());
            QCoreApplication::exit(1);
        }
    });
    return QApplication::exec();
}
