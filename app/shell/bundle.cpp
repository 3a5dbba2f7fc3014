#include "app/shell/bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zelko {

namespace {

void warn(const char *format, const QString &path)
{
    std::fprintf(stderr, format, qUtf8Printable(QDir::toNativeSeparators(path)));
}

QJsonObject readInfo(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        warn("zelko: cannot read %s; using the built-in settings\n", path);
        return {};
    }
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        warn("zelko: %s is not a JSON object; using the built-in settings\n", path);
        return {};
    }
    return document.object();
}

/// What a JSON syntax error is, in words that name what to correct.
QString syntaxProblem(QJsonParseError::ParseError error)
{
    switch (error) {
    case QJsonParseError::UnterminatedObject:
        return QStringLiteral("an object is not closed with }");
    case QJsonParseError::MissingNameSeparator:
        return QStringLiteral("a key is not followed by a colon");
    case QJsonParseError::UnterminatedArray:
        return QStringLiteral("a list is not closed with ]");
    case QJsonParseError::MissingValueSeparator:
        return QStringLiteral("a comma is missing between two entries");
    case QJsonParseError::IllegalValue:
        return QStringLiteral("something there is not a JSON value (a text must be in double "
                              "quotes)");
    case QJsonParseError::TerminationByNumber:
        return QStringLiteral("the file ends in the middle of a number");
    case QJsonParseError::IllegalNumber:
        return QStringLiteral("a number is not written as JSON writes numbers");
    case QJsonParseError::IllegalEscapeSequence:
        return QStringLiteral("a text holds a backslash that JSON does not allow there");
    case QJsonParseError::IllegalUTF8String:
        return QStringLiteral("a text holds bytes that are not UTF-8");
    case QJsonParseError::UnterminatedString:
        return QStringLiteral("a text has no closing double quote");
    case QJsonParseError::MissingObject:
        return QStringLiteral("a comma is followed by no entry: remove the comma before the } "
                              "or ]");
    case QJsonParseError::DeepNesting:
        return QStringLiteral("it is nested too deeply");
    case QJsonParseError::DocumentTooLarge:
        return QStringLiteral("it is too large");
    case QJsonParseError::GarbageAtEnd:
        return QStringLiteral("something follows the closing }");
    case QJsonParseError::NoError:
        break;
    }
    return QStringLiteral("it cannot be read as JSON");
}

/// When nothing can be opened at `path` because a symbolic link on the way to it (the file's
/// own name, or a folder above it) points at nothing: that link and where it points.
std::optional<std::pair<QString, QString>> linkToNothing(const QString &path)
{
    for (QString at = QDir::cleanPath(path); at.size() > 1; at = QFileInfo(at).path()) {
        struct stat status { };
        if (::lstat(QFile::encodeName(at).constData(), &status) != 0)
            continue; // nothing of that name: look at the folder it would be in
        if (!S_ISLNK(status.st_mode) || ::stat(QFile::encodeName(at).constData(), &status) == 0)
            return std::nullopt; // something is there, and it is not a link to nothing
        return std::pair { at, QFileInfo(at).symLinkTarget() };
    }
    return std::nullopt;
}

/// The settings file's values, or why it cannot be used.
struct Settings {
    QJsonObject values;
    std::optional<QString> refusal;
};

Settings readSettings(const QString &path)
{
    if (!QDir::isAbsolutePath(path)) {
        warn("zelko: the settings file %s is not an absolute path; ignoring it\n", path);
        return {};
    }
    const QString shown = QDir::toNativeSeparators(path);
    const auto refuse = [&shown](const QString &why) {
        return Settings { {}, QStringLiteral("the settings file %1 %2").arg(shown, why) };
    };
    const auto unreadable = [&shown](const QString &why) {
        return Settings { {},
            QStringLiteral("cannot read the settings file %1: %2").arg(shown, why) };
    };
    // Judged on the opened file itself, so that what is read is what was judged. Not
    // blocking: a FIFO in its place must not hang the start.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error != ENOENT)
            return unreadable(qt_error_string(error));
        // Only where nothing is, not even a link, is there no settings file: a link to a file
        // that is not there (yet: on a mount not made yet, say) names one that cannot be used.
        if (const auto link = linkToNothing(path)) {
            const auto &[at, target] = *link;
            return refuse(at == QDir::cleanPath(path)
                    ? QStringLiteral("is a link to %1, where there is nothing")
                          .arg(QDir::toNativeSeparators(target))
                    : QStringLiteral("lies in %1, a link to %2, where there is nothing")
                          .arg(QDir::toNativeSeparators(at), QDir::toNativeSeparators(target)));
        }
        warn("zelko: there is no settings file %s; using the built-in settings\n", path);
        return {};
    }
    QFile file;
    struct stat status { };
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return unreadable(file.errorString());
    if (::fstat(fd, &status) != 0)
        return unreadable(qt_error_string(errno));
    // Only root or the user running the application may be able to change it.
    if (!S_ISREG(status.st_mode))
        return refuse(QStringLiteral("is not a regular file"));
    if (status.st_uid != 0 && status.st_uid != ::geteuid())
        return refuse(QStringLiteral("belongs to user %1; it must belong to root or to the user "
                                     "running zelko")
                          .arg(status.st_uid));
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refuse(QStringLiteral("is writable by its group or by others (mode %1); it must "
                                     "be writable by its owner only")
                          .arg(status.st_mode & 0777, 3, 8, QLatin1Char('0')));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return unreadable(file.errorString());
    if (bytes.trimmed().isEmpty())
        return refuse(QStringLiteral("is empty; it must hold a JSON object ({} for the built-in "
                                     "settings)"));
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return refuse(QStringLiteral("is not valid JSON: on line %1, %2")
                          .arg(bytes.left(error.offset).count('\n') + 1)
                          .arg(syntaxProblem(error.error)));
    if (!document.isObject())
        return refuse(QStringLiteral("is not a JSON object"));
    return { document.object(), std::nullopt };
}

} // namespace

Bundle::Bundle(QString directory)
    : m_directory(std::move(directory))
    , m_infoPath(QDir(m_directory).filePath(QString::fromLatin1(infoFileName)))
    , m_info(readInfo(m_infoPath))
{
    const QJsonValue settings = m_info.value(QLatin1String(settingsFileKey));
    if (settings.isString()) {
        m_settingsPath = settings.toString();
        Settings read = readSettings(m_settingsPath);
        m_settings = std::move(read.values);
        m_settingsRefusal = std::move(read.refusal);
    }
}

Bundle Bundle::main()
{
    // applicationDirPath() follows /proc/self/exe, so a symbolic link in the PATH (for
    // example /usr/bin/zelko) still finds the bundle where the executable really lies.
    return Bundle(QCoreApplication::applicationDirPath());
}

std::optional<QJsonValue> Bundle::infoValue(const QString &key) const
{
    for (const QJsonObject *list : { &m_settings, &m_info }) {
        if (const auto it = list->constFind(key); it != list->constEnd())
            return it.value();
    }
    return std::nullopt;
}

std::optional<QString> Bundle::infoText(const QString &key) const
{
    const auto value = infoValue(key);
    if (!value || !value->isString())
        return std::nullopt;
    return value->toString();
}

std::optional<QString> Bundle::infoSource(const QString &key) const
{
    if (m_settings.contains(key))
        return QDir::toNativeSeparators(m_settingsPath);
    if (m_info.contains(key))
        return QDir::toNativeSeparators(m_infoPath);
    return std::nullopt;
}

QString Bundle::resourcePath(const QString &name) const
{
    return QDir(m_directory).filePath(name);
}

} // namespace zelko
