#pragma once

#include "app/notch/soundplayer.h"

#include <QObject>
#include <QStringList>

#include <map>
#include <memory>

class QSoundEffect;
class QMediaPlayer;
class QAudioOutput;

namespace zelko {

/// Plays sounds through Qt Multimedia without blocking the event loop. The application's own
/// sounds are WAV resources (`:/zelko/sounds/<name>.wav`) played as `QSoundEffect`s, loaded
/// once and kept: the low-latency path for short effects, which decodes WAV on every backend
/// and needs no media pipeline. Theme sounds come from the freedesktop sound theme (Ogg
/// Vorbis files), which only a `QMediaPlayer` decodes.
class QtSoundPlayer final : public QObject, public SoundPlayer {
    Q_OBJECT

public:
    /// `resourcePrefix` is where the application's sounds are looked up; `themeDirs` the data
    /// folders searched for `sounds/freedesktop/stereo/<name>.oga` (by default the XDG ones).
    explicit QtSoundPlayer(QString resourcePrefix = QStringLiteral(":/zelko/sounds/"),
        QStringList themeDirs = {}, QObject *parent = nullptr);
    ~QtSoundPlayer() override;

    enum class Status { missing, loading, ready, broken };

    /// Starts loading the application's sound `name`, so that it plays at once later.
    void preload(const QString &name);
    /// Whether the application's sound `name` exists and has decoded.
    Status status(const QString &name);
    bool playBundled(const QString &name) override;
    bool playSystem(const QString &name) override;

    /// The file of the theme sound `name`, or empty when the theme has none.
    QString themeSoundPath(const QString &name) const;

private:
    QSoundEffect *effect(const QString &name);

    QString m_prefix;
    QStringList m_themeDirs;
    std::map<QString, QSoundEffect *> m_effects;
    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_output = nullptr;
};

} // namespace zelko
