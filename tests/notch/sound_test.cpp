/*
 * Exercises QtSoundPlayer against three setups: the bundled bump sounds, a temporary folder with a
 * good, a missing and a corrupt sound, and a temporary sound-theme tree. Decoding is asynchronous,
 * so the tests poll status until it leaves loading before judging it. peakOf reads the WAV bytes
 * directly to compare how loud the bundled sounds are.
 */
#include "app/notch/qtsoundplayer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace zelko {
namespace {

using Status = QtSoundPlayer::Status;

// Polls for up to 10 seconds. The wait's own result is ignored because the status is read again,
// so a timeout surfaces as loading in the caller's expectation.
Status settledStatus(QtSoundPlayer &player, const QString &name)
{
    // Decoding runs in the background; wait for its answer, not for a sound's duration.
    (void)QTest::qWaitFor([&] { return player.status(name) != Status::loading; }, 10000);
    return player.status(name);
}

/// The loudest sample of a 16-bit PCM WAV file, 0 to 1.
double peakOf(const QByteArray &wav)
{
    const qsizetype data = wav.indexOf("data");
    // Returns -1 when there is no data chunk or RIFF header, which then fails the rising-peak
    // check.
    if (data < 0 || !wav.startsWith("RIFF"))
        return -1;
    double peak = 0;
    // Samples start 8 bytes past the tag, after its 4-byte name and 4-byte length; the bound skips
    // a lone trailing byte.
    for (qsizetype i = data + 8; i + 1 < wav.size(); i += 2) {
        qint16 sample;
        // memcpy copies the two bytes in host order without an unaligned read; WAV stores samples
        // little-endian.
        std::memcpy(&sample, wav.constData() + i, 2);
        // Dividing by 32768 maps -32768 to exactly 1.0 and 32767 to just under it.
        peak = std::max(peak, std::abs(sample / 32768.0));
    }
    return peak;
}

TEST(BumpSounds, TheThreeResourcesDecodeAndRiseInStrength)
{
    QtSoundPlayer player;
    double previousPeak = 0;
    qint64 previousSize = 0;
    for (const char *name : { "bump1", "bump2", "bump3" }) {
        EXPECT_EQ(settledStatus(player, QLatin1String(name)), Status::ready) << name;
        QFile file(QStringLiteral(":/zelko/sounds/%1.wav").arg(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        const QByteArray wav = file.readAll();
        const double peak = peakOf(wav);
        EXPECT_GT(peak, previousPeak) << name;
        EXPECT_GT(wav.size(), previousSize) << name << ": more pops, longer";
        // Short: well under a second of 44.1 kHz mono 16-bit sound.
        EXPECT_LT(wav.size(), 44100 * 2) << name;
        previousPeak = peak;
        previousSize = wav.size();
    }
}

TEST(BumpSounds, MissingOrUndecodableSoundsAreNotPlayed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile::copy(
        QStringLiteral(":/zelko/sounds/bump1.wav"), dir.filePath(QStringLiteral("bump1.wav")));
    QFile broken(dir.filePath(QStringLiteral("bump3.wav")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("RIFF this is not a sound at all");
    broken.close();

    // Only bump1 is copied. bump2 never exists, and bump3 has a RIFF header followed by plain
    // text.
    QtSoundPlayer player(dir.path() + QLatin1Char('/'), { dir.path() });
    EXPECT_EQ(settledStatus(player, QStringLiteral("bump1")), Status::ready);
    EXPECT_TRUE(player.playBundled(QStringLiteral("bump1")));
    // A missing file is known at once, so no wait is needed.
    EXPECT_EQ(player.status(QStringLiteral("bump2")), Status::missing);
    EXPECT_FALSE(player.playBundled(QStringLiteral("bump2")));
    EXPECT_EQ(settledStatus(player, QStringLiteral("bump3")), Status::broken);
    EXPECT_FALSE(player.playBundled(QStringLiteral("bump3")));
}

TEST(BumpSounds, ThemeSoundsAreFoundInTheFreedesktopTheme)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sounds/freedesktop/stereo")));
    QFile sound(dir.filePath(QStringLiteral("sounds/freedesktop/stereo/message-new-instant.oga")));
    ASSERT_TRUE(sound.open(QIODevice::WriteOnly));
    sound.close();
    QTemporaryDir empty;
    // The empty folder comes first, so the lookup has to go on to the second folder. The sound
    // file is empty, which shows that a file at the expected path is enough to be found.
    QtSoundPlayer player(QStringLiteral(":/zelko/sounds/"), { empty.path(), dir.path() });
    EXPECT_EQ(player.themeSoundPath(QStringLiteral("message-new-instant")), sound.fileName());
    EXPECT_TRUE(player.themeSoundPath(QStringLiteral("Pop")).isEmpty());
    EXPECT_FALSE(player.playSystem(QStringLiteral("Pop")));
}

} // namespace
} // namespace zelko
