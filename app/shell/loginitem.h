#pragma once

#include "app/shell/loginitemport.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace zelko {

/// Registering or removing the login item failed (the folder or file could not be written).
class LoginItemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The application's record as a login item: on a freedesktop desktop, an entry in the user's
/// XDG autostart folder that starts the executable when the user logs in. Its `TryExec` names
/// the executable too, so that once the application is removed the desktop skips the entry
/// instead of failing to start it at every login.
///
/// The status reads: `enabled` when the entry exists and is not switched off; `notRegistered`
/// when there is none; `requiresApproval` when an entry exists but is switched off (`Hidden`,
/// or GNOME's autostart-enabled key, as the desktop's start-up settings do it); `notFound`
/// when the entry cannot be read.
class LoginItem final : public LoginItemPort {
public:
    /// The entry's file name: the application's desktop-file id.
    static constexpr const char *entryName = "com.quillmarsh.zelko.desktop";

    /// A login item in `autostartFolder` that starts `executable`.
    LoginItem(QString autostartFolder, QString executable);
    /// The user's own: `$XDG_CONFIG_HOME/autostart`, starting the command that started this
    /// process as the user named it (`startedCommand` of its `argv[0]`, `PATH` and working
    /// folder), else the running executable's resolved path.
    static LoginItem forCurrentUser();

    /// The path of the command that started the process whose executable is `running`, as it
    /// was named: `argv0` when it holds a slash (made absolute against `workingFolder`), else
    /// the first executable file of that name in the folders of `searchPath` (a `PATH` value,
    /// where an empty folder is the working folder). Symbolic links are kept, not resolved, so
    /// an entry naming `/usr/bin/zelko` keeps working when a later package moves the file it
    /// links to. None when that path is not an executable file that leads to `running` (an
    /// `argv[0]` can be anything its starter chose).
    static std::optional<QString> startedCommand(const QString &argv0, const QString &searchPath,
        const QString &workingFolder, const QString &running);

    Status status() const override;
    /// Writes the entry (replacing one that is switched off); throws `LoginItemError`.
    void registerItem() override;
    /// Removes the entry; throws `LoginItemError` when one exists and cannot be removed.
    void unregisterItem() override;

    QString entryPath() const;

    /// The `Exec` value that runs `program` with `arguments`: the bare path when it holds none
    /// of the characters that the Desktop Entry rules reserve, else the path quoted by those
    /// rules (launchers that split the line at white space, such as xdg-open's generic mode,
    /// take a quoted path with its quotes); none for a program path with a control character,
    /// which no entry can carry.
    static std::optional<QString> execLine(const QString &program, const QString &arguments = {});

private:
    QString m_folder;
    QString m_executable;
};

} // namespace zelko
