// The receive path end to end, through a real loopback WebSocket. A server process floods the
// connection with prebuilt transitions, each replacing a 100-friend `friends:list` result
// (about 20 KB a frame), as fast as the socket drains; a client process runs the real-time
// client, subscribes through the `Backend` contract and decodes every update into
// FriendRecords. Each run is a fresh pair of processes, so the client's CPU time and peak
// resident memory are its own.
//
// Reported per run (and aggregated over the repetitions, min and max included, so the spread
// shows): CPU per update (user + system of the client process from the first update to the
// last) and the client's peak resident memory.
#include "BumpCore/records.h"
#include "bench/realtime/friendslist.h"
#include "app/connection/convexbackend.h"
#include "app/connection/convexclient.h"
#include "app/protocol/messages.h"
#include "platform/clock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace zelko;
using namespace zelko::protocol;
using zelko::bench::friendsList;
using zelko::bench::friendsPerList;

namespace {

constexpr int updatesPerRun = 10000;
/// The lists repeat after lcm(4 states, 7 for the bump flag) transitions.
constexpr int variants = 28;
/// Stand-ins for the versions' timestamps, patched per frame; both encode to 12 characters.
constexpr Timestamp startMark = 0x1111111111111111ULL;
constexpr Timestamp endMark = 0x2222222222222222ULL;

/// The transitions, as the server writes them: WebSocket text frames (unmasked, as a server
/// sends them), built once before the run.
class Flood {
public:
    Flood()
    {
        for (int v = 0; v < variants; ++v) {
            Transition transition { StateVersion { 1, 0, startMark },
                StateVersion { 1, 0, endMark },
                { QueryUpdated { 0, friendsList(v), {}, std::nullopt } }, std::nullopt,
                std::nullopt };
            std::string frame = wsFrame(serializeServerMessage(transition));
            const auto start = frame.find(encodeU64(startMark));
            const auto end = frame.find(encodeU64(endMark));
            m_templates.push_back({ std::move(frame), start, end });
        }
        // The first one starts from the empty state and the first query set.
        m_first = wsFrame(serializeServerMessage(Transition { StateVersion {},
            StateVersion { 1, 0, 1 }, { QueryUpdated { 0, friendsList(0), {}, std::nullopt } },
            std::nullopt, std::nullopt }));
    }

    /// Transition `t` (from 0), into `out`.
    void frame(int t, std::string &out) const
    {
        if (t == 0) {
            out = m_first;
            return;
        }
        const Template &tpl = m_templates[std::size_t(t % variants)];
        out = tpl.frame;
        const std::string start = encodeU64(Timestamp(t));
        const std::string end = encodeU64(Timestamp(t + 1));
        out.replace(tpl.start, start.size(), start);
        out.replace(tpl.end, end.size(), end);
    }

private:
    static std::string wsFrame(const std::string &payload)
    {
        std::string frame;
        frame += char(0x81); // final text frame
        if (payload.size() < 126) {
            frame += char(payload.size());
        } else if (payload.size() <= 0xFFFF) {
            frame += char(126);
            frame += char(payload.size() >> 8);
            frame += char(payload.size() & 0xFF);
        } else {
            frame += char(127);
            for (int shift = 56; shift >= 0; shift -= 8)
                frame += char((std::uint64_t(payload.size()) >> shift) & 0xFF);
        }
        return frame + payload;
    }

    struct Template {
        std::string frame;
        std::size_t start;
        std::size_t end;
    };
    std::vector<Template> m_templates;
    std::string m_first;
};

bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

/// The server process: answers the upgrade, writes every transition (blocking, so as fast as
/// the client drains the socket), then waits for the client to hang up.
[[noreturn]] void serve(int listener, const Flood &flood)
{
    ::prctl(PR_SET_NAME, "flood-server");
    std::signal(SIGPIPE, SIG_IGN);
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0)
        ::_exit(1);
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            ::_exit(1);
        request.append(buffer, std::size_t(n));
    }
    std::string lower = request;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    const std::string header = "sec-websocket-key:";
    const auto at = lower.find(header);
    if (at == std::string::npos)
        ::_exit(1);
    const auto from = request.find_first_not_of(' ', at + header.size());
    const std::string key = request.substr(from, request.find("\r\n", from) - from);
    const QByteArray accept = QCryptographicHash::hash(
        QByteArray::fromStdString(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
        QCryptographicHash::Sha1)
                                  .toBase64();
    const std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                 "Connection: Upgrade\r\nSec-WebSocket-Accept: "
        + accept.toStdString() + "\r\n\r\n";
    if (!writeAll(fd, response.data(), response.size()))
        ::_exit(1);
    std::string frame;
    for (int t = 0; t < updatesPerRun; ++t) {
        flood.frame(t, frame);
        if (!writeAll(fd, frame.data(), frame.size()))
            ::_exit(0); // the client left early; it reports why
    }
    while (::read(fd, buffer, sizeof buffer) > 0) { }
    ::_exit(0);
}

/// No one logs in: the flood needs no identity.
class NoAuth final : public AuthProvider {
public:
    QCoro::Task<AuthSession> login(TokenCallback) override { co_return AuthSession {}; }
    QCoro::Task<> logout() override { co_return; }
    QCoro::Task<AuthSession> restoreLogin(TokenCallback) override { co_return AuthSession {}; }
    QString idToken(const AuthSession &) const override { return {}; }
};

struct Report {
    double cpuSeconds = 0; ///< user + system from the first update to the last
    double wallSeconds = 0;
    int lists = 0;
    long friends = 0;
    bool failed = false;
};

double cpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &tv) { return double(tv.tv_sec) + tv.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

QCoro::Task<> consume(Stream<std::vector<FriendRecord>> *stream, Report *report)
{
    double cpuAtFirst = 0;
    std::chrono::steady_clock::time_point wallAtFirst;
    try {
        while (auto friends = co_await stream->next()) {
            if (++report->lists == 1) {
                cpuAtFirst = cpuSeconds();
                wallAtFirst = std::chrono::steady_clock::now();
            }
            report->friends += long(friends->size());
            if (report->lists == updatesPerRun) {
                report->cpuSeconds = cpuSeconds() - cpuAtFirst;
                report->wallSeconds
                    = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallAtFirst)
                          .count();
                QCoreApplication::quit();
                co_return;
            }
        }
    } catch (...) {
    }
    report->failed = true;
    QCoreApplication::quit();
}

/// The client process: writes its `Report` to `reportFd`.
[[noreturn]] void runClient(quint16 port, int reportFd)
{
    // Named, so that a profiler can tell it from the server.
    ::prctl(PR_SET_NAME, "flood-client");
    int argc = 1;
    char name[] = "flood";
    char *argv[] = { name, nullptr };
    Report report;
    {
        QCoreApplication app(argc, argv);
        QLoggingCategory::setFilterRules(QStringLiteral("zelko.*.info=false"));
        SystemClock clock;
        BootTimeScheduler scheduler;
        NoAuth provider;
        ConvexClient client(
            QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)), provider, clock, scheduler);
        ConvexBackend backend(client);
        auto stream = backend.subscribe<std::vector<FriendRecord>>(QStringLiteral("friends:list"));
        consume(&stream, &report);
        QCoreApplication::exec();
    }
    writeAll(reportFd, reinterpret_cast<const char *>(&report), sizeof report);
    ::_exit(0);
}

void BM_FriendsListFlood(benchmark::State &state)
{
    static const Flood flood;
    for (auto _ : state) {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(listener, 1) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            state.SkipWithError("cannot listen on the loopback");
            return;
        }
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            state.SkipWithError("cannot make a pipe");
            return;
        }
        const pid_t server = ::fork();
        if (server == 0)
            serve(listener, flood);
        const pid_t client = ::fork();
        if (client == 0) {
            ::close(listener);
            ::close(pipeFds[0]);
            runClient(ntohs(address.sin_port), pipeFds[1]);
        }
        ::close(listener);
        ::close(pipeFds[1]);

        Report report;
        const bool complete = ::read(pipeFds[0], &report, sizeof report) == sizeof report;
        ::close(pipeFds[0]);
        int status = 0;
        rusage usage {};
        ::wait4(client, &status, 0, &usage);
        ::kill(server, SIGKILL);
        ::waitpid(server, nullptr, 0);

        if (!complete || report.failed || report.lists != updatesPerRun
            || report.friends != long(updatesPerRun) * friendsPerList) {
            state.SkipWithError("the client did not decode every update");
            return;
        }
        state.SetIterationTime(report.wallSeconds);
        state.counters["cpu_us_per_update"] = report.cpuSeconds * 1e6 / (updatesPerRun - 1);
        state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024.0; // KiB on Linux
    }
    state.SetItemsProcessed(state.iterations() * updatesPerRun);
}

double minimum(const std::vector<double> &v)
{
    return *std::min_element(v.begin(), v.end());
}

double maximum(const std::vector<double> &v)
{
    return *std::max_element(v.begin(), v.end());
}

/// The slowest run over the fastest: 1.0 for perfectly steady runs.
double spread(const std::vector<double> &v)
{
    return maximum(v) / minimum(v);
}

} // namespace

// One run is one flood; the repetitions show the spread between runs.
BENCHMARK(BM_FriendsListFlood)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum)
    ->ComputeStatistics("max/min", spread)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
