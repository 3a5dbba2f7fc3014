#pragma once

#include <QString>

#include <optional>

namespace zelko {

/// The application's record as a login item: on a freedesktop desktop, an entry in the user's
/// XDG autostart folder that starts the executable when the user logs in.
class LoginItem {
public:
    /// What the desktop knows of the login item. Only `enabled` counts as on.
    enum class Status {
        /// The entry exists and the desktop starts it.
        enabled,
        /// There is no entry.
        notRegistered,
        /// An entry exists but is switched off (`Hidden` or the desktop's own
        /// autostart-enabled key), for example by the desktop's start-up settings.
        requiresApproval,
        /// The autostart folder cannot be written or the entry cannot be read.
        notFound,
    };

    /// The entry's file name: the application's desktop-file id.
    static constexpr const char *entryName = "com.quillmarsh.zelko.desktop";

    /// A login item in `autostartFolder` that starts `executable`.
    LoginItem(QString autostartFolder, QString executable);
    /// The user's own: `$XDG_CONFIG_HOME/autostart`, starting the running executable.
    static LoginItem forCurrentUser();

    Status status() const;
    /// Writes the entry (replacing one that is switched off). False when it cannot be written.
    bool registerItem();
    /// Removes the entry. False when one exists and cannot be removed.
    bool unregister();

    QString entryPath() const;

    /// The `Exec` value that runs `program` with `arguments`, quoted by the Desktop Entry
    /// rules; none for a program path with a control character, which no entry can carry.
    static std::optional<QString> execLine(const QString &program, const QString &arguments = {});

private:
    QString m_folder;
    QString m_executable;
};

} // namespace zelko
