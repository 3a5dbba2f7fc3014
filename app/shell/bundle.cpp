#include "app/shell/bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelko {

namespace {

void warn(const char *format, const QString &path)
{
    std::fprintf(stderr, format, qUtf8Printable(QDir::toNativeSeparators(path)));
}

QJsonObject parseObject(const QByteArray &bytes, const QString &path)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        warn("zelko: %s is not a JSON object; using the built-in settings\n", path);
        return {};
    }
    return document.object();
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
    return parseObject(file.readAll(), path);
}

/// Whether only root or the user running the application can change the opened file.
bool onlyTrustedWriters(const struct stat &status)
{
    const bool trustedOwner = status.st_uid == 0 || status.st_uid == ::geteuid();
    return S_ISREG(status.st_mode) && trustedOwner && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QJsonObject readSettings(const QString &path)
{
    if (!QDir::isAbsolutePath(path)) {
        warn("zelko: the settings file %s is not an absolute path; ignoring it\n", path);
        return {};
    }
    // Judged on the opened file itself, so that what is read is what was judged. Not
    // blocking: a FIFO in its place must not hang the start.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        warn("zelko: cannot read the settings file %s; using the built-in settings\n", path);
        return {};
    }
    QFile file;
    struct stat status { };
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)
        || ::fstat(fd, &status) != 0) {
        warn("zelko: cannot read the settings file %s; using the built-in settings\n", path);
        return {};
    }
    if (!onlyTrustedWriters(status)) {
        warn("zelko: the settings file %s is not a regular file that only root or this user "
             "can change; ignoring it\n",
            path);
        return {};
    }
    return parseObject(file.readAll(), path);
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
        m_settings = readSettings(m_settingsPath);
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
