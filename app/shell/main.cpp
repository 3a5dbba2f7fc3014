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
#include "app/shell/refusalwindow.h"
#include "app/shell/shellenvironment.h"
#include "app/shell/singleinstance.h"
#include "app/shell/systempasteboard.h"
#include "app/shell/updater.h"
#include "platform/clock.h"
#include "platform/userdefaults.h"

#include <QApplication>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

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

/// Whether the display the application would run on can be reached. Without one, making the
/// QApplication ends the process on the spot; a platform that Qt is told to use other than X11
/// (offscreen, in tests) is Qt's to judge.
bool displayReachable()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return true;
    xcb_connection_t *connection = ::xcb_connect(nullptr, nullptr);
    const bool reached = ::xcb_connection_has_error(connection) == 0;
    ::xcb_disconnect(connection);
    return reached;
}

/// Why there is no display, for the refusal to start.
QString noDisplay()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    return display.isEmpty() ? QStringLiteral("no display to show zelko on (DISPLAY is not set)")
                             : QStringLiteral("cannot open the display %1").arg(display);
}

/// Whether someone can see a window of this process.
bool hasScreen()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

/// Says why zelko cannot start, on standard error and, when there is a screen, in a window
/// that stays until it is closed: started from the desktop's menu or at login, nobody reads
/// standard error.
void refuseToStart(const QString &reason)
{
    std::fprintf(stderr, "zelko: cannot start: %s\n", qUtf8Printable(reason));
    if (!hasScreen())
        return;
    makeRefusalWindow(reason)->exec();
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

    // Without a display the start can still hand links to a running instance, and say why it
    // cannot go on.
    const bool display = displayReachable();
    const std::unique_ptr<QCoreApplication> app = display
        ? std::make_unique<QApplication>(argc, argv)
        : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelko"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZELKO_VERSION));
    if (display) {
        QGuiApplication::setDesktopFileName(QStringLiteral("com.quillmarsh.zelko"));
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    SystemClock clock;
    BootTimeScheduler scheduler;

    // The desktop starts the application with the links it opens (the entry's %u); anything
    // that is not a URL is ignored.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    SingleInstance instance(SingleInstance::defaultFolder(), scheduler);

    // A start that cannot run never becomes the running instance, not even while its refusal
    // is on screen: the next start, with the settings mended, must be able to. Its links still
    // reach a zelko that runs already.
    const Bundle bundle = Bundle::main();
    const AppConfig config = AppConfig::load(bundle);
    std::optional<QString> refusal;
    try {
        config.check(bundle);
    } catch (const std::exception &error) {
        refusal = QString::fromUtf8(error.what());
    }
    if (!refusal && !display)
        refusal = noDisplay();
    if (refusal) {
        if (instance.handOver(arguments))
            return 0;
        refuseToStart(*refusal);
        return 1;
    }

    // A second start hands its links over and ends here.
    switch (instance.claim(arguments)) {
    case SingleInstance::Role::secondary:
        return 0;
    case SingleInstance::Role::unavailable:
        qCWarning(lcShell) << "cannot tell whether zelko already runs; starting anyway";
        break;
    case SingleInstance::Role::primary:
        break;
    }
    qCInfo(lcShell).noquote() << config.describe(bundle);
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
    QObject::connect(static_cast<QGuiApplication *>(app.get()), &QGuiApplication::commitDataRequest,
        &delegate, [&delegate](QSessionManager &manager) {
            manager.setRestartHint(QSessionManager::RestartNever);
            delegate.terminate();
        });
    QObject::connect(&instance, &SingleInstance::urlsReceived, &delegate,
        [&delegate](const QStringList &texts) { delegate.openLinks(texts); });

    // Launching finishes once the event loop runs. Links of this start come first, so that a
    // code they carry is pending before the clipboard is looked at.
    QTimer::singleShot(0, &delegate, [&delegate, &instance, arguments] {
        if (!arguments.isEmpty())
            delegate.openLinks(arguments);
        try {
            delegate.launch();
        } catch (const std::exception &error) {
            instance.release();
            refuseToStart(QString::fromUtf8(error.what()));
            QCoreApplication::exit(1);
        }
    });
    return QApplication::exec();
}
