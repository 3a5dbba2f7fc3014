// zelko-devserver: the local backend for development and tests.
//   zelko-devserver --port N --data DIR [--hold-seconds S]
#include "devserver/devserver.h"
#include "devserver/store.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using namespace zelko;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelko-devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The local zelko backend on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Port to listen on (0: any free port)."), QStringLiteral("N"),
        QStringLiteral("0"));
    const QCommandLineOption dataOption(QStringLiteral("data"),
        QStringLiteral("Folder that holds the state."), QStringLiteral("DIR"));
    const QCommandLineOption holdOption(QStringLiteral("hold-seconds"),
        QStringLiteral("How long a bump to an away friend is held (default 600)."),
        QStringLiteral("S"));
    parser.addOptions({ portOption, dataOption, holdOption });
    parser.process(app);

    bool ok = false;
    // toUInt fails for text such as "abc", and 70000 parses but is over 65535; both exit with
    // usage code 2.
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "zelko-devserver: --port must be a number from 0 to 65535\n");
        return 2;
    }
    // --data has no default, so it must be given and must not be empty.
    if (!parser.isSet(dataOption) || parser.value(dataOption).isEmpty()) {
        std::fprintf(stderr, "zelko-devserver: --data DIR is required\n");
        return 2;
    }
    devserver::Policy policy;
    // Without --hold-seconds the Policy keeps its default hold duration.
    if (parser.isSet(holdOption)) {
        const double hold = parser.value(holdOption).toDouble(&ok);
        // Zero and negative values are refused; fractions such as 0.5 are accepted.
        if (!ok || hold <= 0) {
            std::fprintf(stderr, "zelko-devserver: --hold-seconds must be a positive number\n");
            return 2;
        }
        policy.holdDuration = seconds(hold);
    }

    SystemClock clock;
    BootTimeScheduler scheduler;
    // A StoreError thrown while the server is built or running ends the program with exit code 1
    // and its message.
    try {
        devserver::DevServer server(parser.value(dataOption), policy, clock, scheduler);
        // start returns the bound port, so with --port 0 the printed address shows the port
        // actually chosen; 0 means listening failed.
        const quint16 bound = server.start(quint16(port));
        if (bound == 0) {
            std::fprintf(stderr, "zelko-devserver: cannot listen on 127.0.0.1:%u\n", port);
            return 1;
        }
        std::printf("zelko-devserver listening on http://127.0.0.1:%u\n", unsigned(bound));
        // Flushed at once so that a process reading stdout through a pipe sees the address without
        // waiting for the buffer to fill.
        std::fflush(stdout);
        // Stopped by a signal (Ctrl-C, SIGTERM, a kill): every answered write is already
        // committed to SQLite's journal, so nothing needs to happen on the way out.
        return app.exec();
    } catch (const devserver::StoreError &e) {
        std::fprintf(stderr, "zelko-devserver: %s\n", e.what());
        return 1;
    }
}
