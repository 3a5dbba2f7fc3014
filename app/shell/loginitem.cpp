/*
 * Manages the XDG autostart entry that starts the application at log-in: it writes the entry,
 * reads it back to tell an enabled entry from one a desktop switched off, and removes it.
 * forCurrentUser picks the user's autostart folder and names the command the user ran when it
 * leads to this executable, else the running executable's path. registerItem turns that path into
 * an Exec line through execLine and stringValue and writes the file atomically.
 */
#include "app/shell/loginitem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace zelko {

namespace {

/// The value of `key` in the [Desktop Entry] group, or none.
std::optional<QString> entryValue(const QString &contents, const QString &key)
{
    // The first matching key wins, so a repeat later in the group is ignored; "Hidden = true"
    // gives "true", since key and value are trimmed.
    bool inGroup = false;
    for (const QString &rawLine : contents.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inGroup || line.startsWith(QLatin1Char('#')))
            continue;
        // The split is at the first '=', so a value may itself hold '='.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || line.left(eq).trimmed() != key)
            continue;
        return line.mid(eq + 1).trimmed();
    }
    return std::nullopt;
}

bool isTrue(const std::optional<QString> &value)
{
    return value && *value == QLatin1String("true");
}

bool isFalse(const std::optional<QString> &value)
{
    return value && *value == QLatin1String("false");
}

/// `text` as a string value of a desktop entry, whose own escape turns `\\` into `\` (the
/// caller has refused control characters, which would need the others).
QString stringValue(QString text)
{
    return text.replace(QLatin1String("\\"), QLatin1String("\\\\"));
}

} // namespace

LoginItem::LoginItem(QString autostartFolder, QString executable)
    : m_folder(std::move(autostartFolder)), m_executable(std::move(executable))
{
}

LoginItem LoginItem::forCurrentUser()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString running = QCoreApplication::applicationFilePath();
    // argv[0] is checked the way a shell would have run it, against PATH and the working folder.
    const std::optional<QString> started = startedCommand(QCoreApplication::arguments().value(0),
        qEnvironmentVariable("PATH"), QDir::currentPath(), running);
    return LoginItem(
        QDir(config).filePath(QStringLiteral("autostart")), started.value_or(running));
}

std::optional<QString> LoginItem::startedCommand(const QString &argv0, const QString &searchPath,
    const QString &workingFolder, const QString &running)
{
    // An empty argv[0] gives none, and the caller falls back to the running path.
    if (argv0.isEmpty())
        return std::nullopt;
    const QDir working(workingFolder);
    // When the running path cannot be resolved, target is empty and nothing matches.
    const QString target = QFileInfo(running).canonicalFilePath();
    const auto startsRunning = [&target](const QString &path) {
        const QFileInfo info(path);
        return info.isFile() && info.isExecutable() && !target.isEmpty()
            && info.canonicalFilePath() == target;
    };
    // Only "." and repeated slashes are tidied away: removing "x/.." by its text could name
    // another file when x is a link.
    const auto tidy = [](const QString &path) {
        return path.split(QLatin1Char('/')).contains(QLatin1String(".."))
            ? path
            : QDir::cleanPath(path);
    };

    // A name with a slash is not searched for: run in /opt, "bin/zelko" becomes /opt/bin/zelko.
    if (argv0.contains(QLatin1Char('/'))) {
        const QString path = tidy(working.absoluteFilePath(argv0));
        return startsRunning(path) ? std::optional<QString>(path) : std::nullopt;
    }
    // The first match is what a shell's or execvp's search ran.
    for (const QString &folder : searchPath.split(QLatin1Char(':'))) {
        // An empty PATH entry means the working folder, as in the shell.
        const QDir dir(working.absoluteFilePath(folder.isEmpty() ? QStringLiteral(".") : folder));
        const QString path = tidy(dir.filePath(argv0));
        const QFileInfo info(path);
        if (!info.isFile() || !info.isExecutable())
            continue;
        // The first executable hit decides: when it is not this executable, later folders are not
        // tried.
        return startsRunning(path) ? std::optional<QString>(path) : std::nullopt;
    }
    return std::nullopt;
}

QString LoginItem::entryPath() const
{
    return QDir(m_folder).filePath(QString::fromLatin1(entryName));
}

LoginItemPort::Status LoginItem::status() const
{
    QFile file(entryPath());
    // No file means not registered; a file that exists but cannot be opened reports notFound.
    if (!file.exists())
        return Status::notRegistered;
    if (!file.open(QIODevice::ReadOnly))
        return Status::notFound;
    // Keys beyond the first 64 KiB are not seen.
    const QString contents = QString::fromUtf8(file.read(64 * 1024));
    // Desktops switch an autostart entry off without removing it: Hidden=true by the XDG
    // autostart rules, X-GNOME-Autostart-enabled=false by GNOME's start-up settings.
    if (isTrue(entryValue(contents, QStringLiteral("Hidden")))
        || isFalse(entryValue(contents, QStringLiteral("X-GNOME-Autostart-enabled"))))
        return Status::requiresApproval;
    return Status::enabled;
}

std::optional<QString> LoginItem::execLine(const QString &program, const QString &arguments)
{
    // The characters after which an Exec argument must be quoted.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // Quoting is decided from the whole path before any character is copied, so the escapes below
    // apply to every character alike.
    const bool quote
        = std::any_of(program.begin(), program.end(), [](QChar c) { return reserved.contains(c); });
    QString line;
    line.reserve(program.size() + 2);
    for (const QChar c : program) {
        // Control characters and line or paragraph separators cannot stand in an entry value, so
        // such a path gives none and registerItem throws.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            return std::nullopt;
        // Inside double quotes, these four are escaped with a backslash (the Exec rules); '%'
        // is doubled anywhere, since it starts a field code.
        if (quote
            && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
                || c == QLatin1Char('\\')))
            line += QLatin1Char('\\');
        // For example /opt/100%/zelko becomes /opt/100%%/zelko.
        if (c == QLatin1Char('%'))
            line += QLatin1Char('%');
        line += c;
    }
    if (quote)
        line = QLatin1Char('"') + line + QLatin1Char('"');
    // The Exec escape comes first, then the string escape doubles each backslash again: one
    // backslash in the path ends as four in the file.
    line = stringValue(line);
    if (!arguments.isEmpty())
        line += QLatin1Char(' ') + arguments;
    return line;
}

void LoginItem::registerItem()
{
    const auto exec = execLine(m_executable);
    if (!exec)
        throw LoginItemError("the executable's path cannot be written into an entry");
    // mkpath also makes missing parents and succeeds when the folder already exists.
    if (!QDir().mkpath(m_folder))
        throw LoginItemError("the autostart folder cannot be made");
    // QSaveFile replaces the entry only on commit, so a failed write leaves any earlier entry as
    // it was.
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly))
        throw LoginItemError("the autostart entry cannot be written");
    // TryExec names a file rather than a command line, so it takes only the string escape, without
    // Exec quoting.
    const QString contents = QStringLiteral("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=zelko\n"
                                            "Comment=Your people, in the notch\n"
                                            "Exec=%1\n"
                                            "TryExec=%2\n"
                                            "Icon=com.quillmarsh.zelko\n"
                                            "Terminal=false\n"
                                            "X-GNOME-Autostart-enabled=true\n")
                                 .arg(*exec, stringValue(m_executable));
    file.write(contents.toUtf8());
    if (!file.commit())
        throw LoginItemError("the autostart entry cannot be written");
}

void LoginItem::unregisterItem()
{
    QFile file(entryPath());
    // Removing an entry that is not there is not an error.
    if (file.exists() && !file.remove())
        throw LoginItemError("the autostart entry cannot be removed");
}

} // namespace zelko
