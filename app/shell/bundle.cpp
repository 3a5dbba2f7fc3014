#include "app/shell/bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cstdio>

namespace zelko {

namespace {

QJsonObject readInfo(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "zelko: cannot read %s; using the built-in settings\n",
            qUtf8Printable(QDir::toNativeSeparators(path)));
        return {};
    }
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        std::fprintf(stderr, "zelko: %s is not a JSON object; using the built-in settings\n",
            qUtf8Printable(QDir::toNativeSeparators(path)));
        return {};
    }
    return document.object();
}

} // namespace

Bundle::Bundle(QString directory)
    : m_directory(std::move(directory))
    , m_info(readInfo(QDir(m_directory).filePath(QString::fromLatin1(infoFileName))))
{
}

Bundle Bundle::main()
{
    // applicationDirPath() follows /proc/self/exe, so a symbolic link in the PATH (for
    // example /usr/bin/zelko) still finds the bundle where the executable really lies.
    return Bundle(QCoreApplication::applicationDirPath());
}

std::optional<QJsonValue> Bundle::infoValue(const QString &key) const
{
    const auto it = m_info.constFind(key);
    if (it == m_info.constEnd())
        return std::nullopt;
    return it.value();
}

std::optional<QString> Bundle::infoText(const QString &key) const
{
    const auto value = infoValue(key);
    if (!value || !value->isString())
        return std::nullopt;
    return value->toString();
}

QString Bundle::resourcePath(const QString &name) const
{
    return QDir(m_directory).filePath(name);
}

} // namespace zelko
