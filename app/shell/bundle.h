#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace zelko {

/// The application's bundle: the folder that holds the executable, its information list
/// `Info.json` (one JSON object) and its resources. The information list is read once, when
/// the bundle is made; a missing file gives an empty list, and a file that is not a JSON
/// object gives an empty list too, with a warning on standard error.
///
/// An installed bundle keeps no addresses of its own: its list names a settings file under
/// /etc (`ZELKO_CONFIG_FILE`, an absolute path), a JSON object whose values take the place of
/// the list's own for the keys it holds. The package ships it as a conffile, so an
/// administrator's edit survives upgrades. Since it can aim the application at another
/// server, it is used only when nobody but root or the user running the application can
/// change it: a regular file owned by one of them and writable by neither group nor others.
/// A missing settings file (nothing at its path, not even a symbolic link; or a path that is not
/// absolute) leaves the list's own values, with a warning on standard error. One that exists but
/// cannot be used (not to be trusted, unreadable, a link to nothing, empty, not a JSON object)
/// gives none of its values and is refused: `settingsRefusal()` says why, and the application
/// does not start on settings the administrator did not choose.
class Bundle {
public:
    /// The bundle in `directory`.
    explicit Bundle(QString directory);

    /// The bundle of the running executable (its folder, symbolic links resolved).
    static Bundle main();

    /// The name of the information list inside the bundle.
    static constexpr const char *infoFileName = "Info.json";
    /// The information-list key that names the settings file.
    static constexpr const char *settingsFileKey = "ZELKO_CONFIG_FILE";

    QString directory() const { return m_directory; }
    /// The information-list value for `key` (the settings file's when it holds the key), or
    /// none when the key is absent.
    std::optional<QJsonValue> infoValue(const QString &key) const;
    /// The value for `key` when it exists and is text; otherwise none.
    std::optional<QString> infoText(const QString &key) const;
    /// The path of the file that gave `infoValue(key)`, for messages; none when the key is
    /// absent.
    std::optional<QString> infoSource(const QString &key) const;
    /// Whether the settings file gave `infoValue(key)`.
    bool fromSettingsFile(const QString &key) const { return m_settings.contains(key); }
    /// The keys the settings file holds (none when it is missing or refused).
    QStringList settingsKeys() const { return m_settings.keys(); }
    /// Why the settings file that exists cannot be used, naming it; none when it was read or is
    /// missing.
    std::optional<QString> settingsRefusal() const { return m_settingsRefusal; }
    /// The absolute path of a file of the bundle, e.g. `resourcePath("bump1.wav")`.
    QString resourcePath(const QString &name) const;

private:
    QString m_directory;
    QString m_infoPath;
    QJsonObject m_info;
    QString m_settingsPath;
    QJsonObject m_settings;
    std::optional<QString> m_settingsRefusal;
};

} // namespace zelko
