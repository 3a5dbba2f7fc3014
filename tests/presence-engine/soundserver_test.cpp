// The microphone probe against a real PulseAudio server started by the test, with a null
// source to record from and a null sink whose monitor is no microphone.
#include "app/presence/pulsemicrophoneprobe.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>

using namespace zelko;

namespace {

// A fallback whose answer the test sets; making it true shows whenever an answer is taken from it.
struct FixedMic final : MicrophoneProbe {
    bool value = false;
    bool micInUse() override { return value; }
};

class SoundServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The temporary folder serves as the runtime folder and the home, so the server's socket
        // lands at pulse/native inside it.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("HOME"), runtime.path());
        server.setProcessEnvironment(env);
        server.setStandardOutputFile(QProcess::nullDevice());
        server.setStandardErrorFile(runtime.filePath(QStringLiteral("pulse.log")));
        // -n skips the default script, so only the native protocol, a null sink and a null source
        // are loaded. An exit idle time of -1 and --disallow-exit keep the server up between
        // steps.
        server.start(QStringLiteral("pulseaudio"),
            { QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
                QStringLiteral("--load=module-native-protocol-unix"),
                QStringLiteral("--load=module-null-sink sink_name=nullsink"),
                QStringLiteral("--load=module-null-source source_name=nullsrc") });
        const QString socket = runtime.filePath(QStringLiteral("pulse/native"));
        // Waits up to 15 s for the socket, stopping early if the server exits; either failure
        // skips the test.
        if (!server.waitForStarted(5000)
            || !QTest::qWaitFor(
                [&] { return QFile::exists(socket) || server.state() != QProcess::Running; }, 15000)
            || server.state() != QProcess::Running) {
            std::cout << "PulseAudio could not start here; skipping\n";
            GTEST_SKIP() << "PulseAudio could not start";
        }
        address = QStringLiteral("unix:") + socket;
        // The null source becomes the default source.
        ASSERT_EQ(pactl({ QStringLiteral("set-default-source"), QStringLiteral("nullsrc") }), 0);
    }

    void TearDown() override
    {
        // The recorder is stopped first, while the server it records from is still up.
        stop(recorder);
        stop(server);
    }

    static void stop(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }

    int pactl(const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral("pactl"), QStringList { QStringLiteral("-s"), address } + args);
        p.waitForFinished(10000);
        // The exit code, or -1 when pactl did not exit normally.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // parec runs until stopped, keeping a recording stream on the source open.
    void record(const QString &source)
    {
        recorder.setStandardOutputFile(QProcess::nullDevice());
        recorder.start(QStringLiteral("parec"),
            { QStringLiteral("-s"), address, QStringLiteral("-d"), source });
        ASSERT_TRUE(recorder.waitForStarted(5000));
    }

    QTemporaryDir runtime;
    QProcess server;
    QProcess recorder;
    QString address;
};

TEST_F(SoundServer, DefaultSourceRunningIsTheMicrophoneInUse)
{
    auto fallback = std::make_unique<FixedMic>();
    FixedMic *alsa = fallback.get();
    alsa->value = true; // so that an answer from the fallback shows
    PulseMicrophoneProbe probe(std::move(fallback), address.toLocal8Bit());
    // The probe connects asynchronously, so the test waits up to 10 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.isConnected(); }, 10000));
    EXPECT_FALSE(probe.micInUse()) << "nobody records";

    record(QStringLiteral("nullsrc"));
    // The server's news of a stream arriving or leaving reaches the probe asynchronously, hence
    // the waits in both directions.
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe.micInUse(); }, 10000));
    stop(recorder);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !probe.micInUse(); }, 10000));

    // A recording of what the speakers play is no microphone, even as the default source.
    ASSERT_EQ(
        pactl({ QStringLiteral("set-default-source"), QStringLiteral("nullsink.monitor") }), 0);
    record(QStringLiteral("nullsink.monitor"));
    // For 1.5 s the answer must stay false while the monitor of the sink is recorded.
    EXPECT_FALSE(QTest::qWaitFor([&] { return probe.micInUse(); }, 1500));

    // The server goes: the ALSA fallback answers.
    stop(server);
    // With the server gone, the probe disconnects and hands the question to the fallback, whose
    // true comes back.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !probe.isConnected(); }, 10000));
    EXPECT_TRUE(probe.micInUse());
}

TEST(SoundServerAbsent, TheFallbackAnswers)
{
    auto fallback = std::make_unique<FixedMic>();
    fallback->value = true;
    // Nothing listens at this socket, so the probe is not connected from the start.
    PulseMicrophoneProbe probe(std::move(fallback), "unix:/nonexistent/pulse/native");
    EXPECT_FALSE(probe.isConnected());
    EXPECT_TRUE(probe.micInUse());
    // Runs the queued events once; the answer must still come from the fallback afterwards.
    QTest::qWait(0);
    EXPECT_TRUE(probe.micInUse());
}

} // namespace
