/*
 * Plays the application's WAV sounds and the desktop theme's sounds. `effect()` creates one
 * QSoundEffect per name on first request, owned by the player and kept in `m_effects`, so
 * `preload`, `status` and `playBundled` share the same loading or loaded effect. Theme sounds are
 * found by `themeSoundPath` and go through a single QMediaPlayer, created on the first
 * `playSystem` call and reused afterwards.
 */
#include "app/notch/qtsoundplayer.h"

#include "app/notch/logging.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QSoundEffect>
#include <QStandardPaths>
#include <QUrl>

// The sounds are a resource of a static library: registered by hand, outside any namespace.
static void initNotchResources()
{
    Q_INIT_RESOURCE(notch);
}

namespace zelko {

QtSoundPlayer::QtSoundPlayer(QString resourcePrefix, QStringList themeDirs, QObject *parent)
    : QObject(parent), m_prefix(std::move(resourcePrefix)), m_themeDirs(std::move(themeDirs))
{
    initNotchResources();
    // An empty list means the defaults: Qt's generic data folders, searched in the order Qt
    // returns them.
    if (m_themeDirs.isEmpty())
        m_themeDirs = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
}

QtSoundPlayer::~QtSoundPlayer() = default;

QSoundEffect *QtSoundPlayer::effect(const QString &name)
{
    if (const auto it = m_effects.find(name); it != m_effects.end())
        return it->second;
    const QString path = m_prefix + name + QStringLiteral(".wav");
    // A missing file is not remembered, so each later call checks the file again; only found
    // effects are cached.
    if (!QFileInfo::exists(path))
        return nullptr;
    auto *sound = new QSoundEffect(this);
    // Resource paths start with ':' and become "qrc" URLs, e.g. ":/zelko/sounds/bump2.wav" gives
    // "qrc:/zelko/sounds/bump2.wav"; anything else is taken as a local file.
    sound->setSource(path.startsWith(QLatin1Char(':')) ? QUrl(QStringLiteral("qrc") + path)
                                                       : QUrl::fromLocalFile(path));
    m_effects.emplace(name, sound);
    return sound;
}

void QtSoundPlayer::preload(const QString &name)
{
    effect(name);
}

QtSoundPlayer::Status QtSoundPlayer::status(const QString &name)
{
    const QSoundEffect *sound = effect(name);
    if (!sound)
        return Status::missing;
    switch (sound->status()) {
    case QSoundEffect::Ready:
        return Status::ready;
    case QSoundEffect::Error:
        return Status::broken;
    // Null and Loading both fall through to `loading`, since the source is set and decoding may
    // still be under way.
    case QSoundEffect::Null:
    case QSoundEffect::Loading:
        break;
    }
    return Status::loading;
}

bool QtSoundPlayer::playBundled(const QString &name)
{
    QSoundEffect *sound = effect(name);
    if (!sound || sound->status() == QSoundEffect::Error) {
        qCDebug(lcNotch) << "no playable sound" << name;
        return false;
    }
    // A sound still loading plays as soon as it is loaded.
    sound->play();
    return true;
}

QString QtSoundPlayer::themeSoundPath(const QString &name) const
{
    for (const QString &dir : m_themeDirs) {
        // Within each folder .oga is tried before .ogg and .wav; the first existing file wins, so
        // an earlier folder beats a later one.
        for (const char *extension : { ".oga", ".ogg", ".wav" }) {
            QString path = dir + QStringLiteral("/sounds/freedesktop/stereo/") + name
                + QLatin1String(extension);
            if (QFileInfo::exists(path))
                return path;
        }
    }
    return {};
}

bool QtSoundPlayer::playSystem(const QString &name)
{
    const QString path = themeSoundPath(name);
    if (path.isEmpty())
        return false;
    if (!m_player) {
        m_player = new QMediaPlayer(this);
        m_output = new QAudioOutput(this);
        m_player->setAudioOutput(m_output);
    }
    // Stopping first means a new theme sound replaces one still playing; only one plays at a time.
    m_player->stop();
    m_player->setSource(QUrl::fromLocalFile(path));
    m_player->play();
    return true;
}

} // namespace zelko
