/*
 * Provides the typed reads that every store shares, built on the virtual `value`, and two stores.
 * One store loads a JSON file once in its constructor and rewrites it through `write` after each
 * change; the other lives only in memory. Each typed read gives none both for an absent key and
 * for a value of another JSON type, so callers never get a coerced value. When the file can't be
 * read or written, the file store logs and goes on, and its in-memory object stays what later
 * reads return for the rest of the run.
 */
#include "platform/userdefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

namespace zelko {

// Category for the warnings below, so they can be filtered or silenced under zelko.defaults.
Q_LOGGING_CATEGORY(lcDefaults, "zelko.defaults")

std::optional<bool> UserDefaults::boolValue(const QString &key) const
{
    const auto v = value(key);
    // The isBool check matters because toBool on any other JSON type gives false, which would be
    // indistinguishable from a stored false.
    return v && v->isBool() ? std::optional(v->toBool()) : std::nullopt;
}

std::optional<double> UserDefaults::numberValue(const QString &key) const
{
    const auto v = value(key);
    // A number stored as text, such as "3", is not converted: it gives none.
    return v && v->isDouble() ? std::optional(v->toDouble()) : std::nullopt;
}

std::optional<QString> UserDefaults::stringValue(const QString &key) const
{
    const auto v = value(key);
    return v && v->isString() ? std::optional(v->toString()) : std::nullopt;
}

std::optional<QStringList> UserDefaults::stringListValue(const QString &key) const
{
    const auto v = value(key);
    if (!v || !v->isArray())
        return std::nullopt;
    QStringList list;
    const auto array = v->toArray();
    list.reserve(array.size());
    for (const auto &element : array) {
        // One element of another type voids the whole list: ["a", 1] gives none, not ["a"]; an
        // empty array gives an empty list.
        if (!element.isString())
            return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

std::optional<QJsonObject> UserDefaults::numberMapValue(const QString &key) const
{
    const auto v = value(key);
    if (!v || !v->isObject())
        return std::nullopt;
    auto object = v->toObject();
    // Every value is checked before returning, so {"x": 1, "y": "2"} gives none; an empty object
    // passes and comes back empty.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isDouble())
            return std::nullopt;
    }
    return object;
}

JsonFileDefaults::JsonFileDefaults(QString path) : m_path(std::move(path))
{
    QFile file(m_path);
    // A file that can't be opened, including one that doesn't exist yet, leaves m_values empty
    // without a warning; only a file that opens but isn't a JSON object is logged.
    if (!file.open(QIODevice::ReadOnly))
        return;
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcDefaults) << "ignoring unreadable defaults file" << m_path;
        return;
    }
    m_values = document.object();
}

QString JsonFileDefaults::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
           + QStringLiteral("/defaults.json");
}

std::optional<QJsonValue> JsonFileDefaults::value(const QString &key) const
{
    const auto it = m_values.constFind(key);
    return it == m_values.constEnd() ? std::nullopt : std::optional(it.value());
}

void JsonFileDefaults::setValue(const QString &key, const QJsonValue &value)
{
    m_values.insert(key, value);
    // Every set rewrites the whole file, even when the new value equals the stored one.
    write();
}

void JsonFileDefaults::remove(const QString &key)
{
    // Removing an absent key writes nothing.
    if (m_values.contains(key)) {
        m_values.remove(key);
        write();
    }
}

void JsonFileDefaults::write() const
{
    // Creates the folder on the first write; QSaveFile writes to a temporary file and replaces
    // m_path only on commit, so a failed write leaves the previous file whole.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcDefaults) << "cannot write defaults file" << m_path << file.errorString();
        return;
    }
    file.write(QJsonDocument(m_values).toJson(QJsonDocument::Compact));
    // When commit fails the file keeps its old content while m_values keeps the change, so reads
    // in this run differ from the disk until a later write succeeds.
    if (!file.commit())
        qCWarning(lcDefaults) << "cannot write defaults file" << m_path << file.errorString();
}

std::optional<QJsonValue> MemoryDefaults::value(const QString &key) const
{
    const auto it = m_values.constFind(key);
    return it == m_values.constEnd() ? std::nullopt : std::optional(it.value());
}

void MemoryDefaults::setValue(const QString &key, const QJsonValue &value)
{
    m_values.insert(key, value);
}

void MemoryDefaults::remove(const QString &key)
{
    m_values.remove(key);
}

} // namespace zelko
