// The cost of one presence evaluation on the main thread, with the real probes of the
// machine it runs on, and of each probe alone. Run it on a desktop (or under
// scripts/with-desktop, with a sound server) to include the X11 and sound-server probes;
// without them those probes answer at once.
#include "app/presence/alsacaptureprobe.h"
#include "app/presence/desktoppresence.h"
#include "app/presence/pulsemicrophoneprobe.h"
#include "app/presence/videodeviceprobe.h"
#include "app/presence/x11frontmostprobe.h"
#include "app/presence/x11idleprobe.h"
#include "app/presence/xcbconnection.h"

#include "platform/userdefaults.h"
#include "support/scriptedbackend.h"
#include "support/virtualtime.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace zelko;

namespace {

/// Lets asynchronous answers (sound server, bus) arrive before measuring.
void settle()
{
    QDeadlineTimer deadline(300);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void BM_Evaluate(benchmark::State &state)
{
    test::VirtualTime time;
    test::ScriptedBackend backend;
    backend.respond(QStringLiteral("presence:heartbeat"), [](const BackendArgs &) {
        return Json { { "effective", "online" } };
    });
    MemoryDefaults defaults;
    auto engine = makeDesktopPresenceEngine(
        std::make_unique<PresenceReporter>(backend, QStringLiteral("d"), seconds(15), time, time),
        defaults, time, time);
    engine->evaluate();
    settle();
    for (auto _ : state) {
        engine->evaluate();
        benchmark::DoNotOptimize(engine->state());
        // The period between evaluations lets answers in, as the event loop would.
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_Evaluate)->Unit(benchmark::kMicrosecond);

void BM_IdleX11(benchmark::State &state)
{
    X11IdleProbe probe(XcbConnection::open());
    for (auto _ : state)
        benchmark::DoNotOptimize(probe.idleSeconds());
}
BENCHMARK(BM_IdleX11)->Unit(benchmark::kMicrosecond);

void BM_FrontmostX11(benchmark::State &state)
{
    X11FrontmostAppProbe probe(XcbConnection::open());
    for (auto _ : state)
        benchmark::DoNotOptimize(probe.frontmostBundleID());
}
BENCHMARK(BM_FrontmostX11)->Unit(benchmark::kMicrosecond);

void BM_MicrophoneSoundServer(benchmark::State &state)
{
    PulseMicrophoneProbe probe(std::make_unique<AlsaCaptureProbe>());
    settle();
    state.SetLabel(probe.isConnected() ? "connected" : "no server: ALSA");
    for (auto _ : state)
        benchmark::DoNotOptimize(probe.micInUse());
}
BENCHMARK(BM_MicrophoneSoundServer)->Unit(benchmark::kMicrosecond);

void BM_MicrophoneAlsa(benchmark::State &state)
{
    AlsaCaptureProbe probe;
    for (auto _ : state)
        benchmark::DoNotOptimize(probe.micInUse());
}
BENCHMARK(BM_MicrophoneAlsa)->Unit(benchmark::kMicrosecond);

void BM_CameraThisMachine(benchmark::State &state)
{
    VideoDeviceProbe probe;
    state.SetLabel(probe.devices().empty() ? "no video device" : "video devices present");
    for (auto _ : state)
        benchmark::DoNotOptimize(probe.cameraInUse());
}
BENCHMARK(BM_CameraThisMachine)->Unit(benchmark::kMicrosecond);

/// A machine with a camera that nobody uses: a stand-in node in a folder of its own, the real
/// processes. `scanEachTime` is what each question would cost without following the opens;
/// `followOpens` is what the application pays while nothing happens to the camera.
void BM_CameraWithADevice(benchmark::State &state, VideoDeviceProbe::Mode mode)
{
    QTemporaryDir dev;
    QFile node(dev.filePath(QStringLiteral("video0")));
    if (!node.open(QIODevice::WriteOnly))
        return state.SkipWithError("cannot make a device node stand-in");
    node.close();
    VideoDeviceProbe probe(dev.path(), QStringLiteral("/proc"), mode);
    for (auto _ : state)
        benchmark::DoNotOptimize(probe.cameraInUse());
}
BENCHMARK_CAPTURE(BM_CameraWithADevice, scanEachTime, VideoDeviceProbe::Mode::scanEachTime)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CameraWithADevice, followOpens, VideoDeviceProbe::Mode::followOpens)
    ->Unit(benchmark::kMicrosecond);

void BM_DoNotDisturbGnome(benchmark::State &state)
{
    PresenceProbes probes = makeDesktopProbes(DesktopKind::gnome);
    for (auto _ : state)
        benchmark::DoNotOptimize(probes.doNotDisturb->doNotDisturbActive());
}
BENCHMARK(BM_DoNotDisturbGnome)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
