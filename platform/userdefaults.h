#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace zelko {

/// A small key-value store of user preferences and bookkeeping. Values keep their JSON type
/// exactly, so callers can tell "absent" from "present but of another type".
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    /// The stored value, or none when the key is absent.
    virtual std::optional<QJsonValue> value(const QString &key) const = 0;
    virtual void setValue(const QString &key, const QJsonValue &value) = 0;
    virtual void remove(const QString &key) = 0;

    // Typed reads: none when the key is absent or holds another JSON type.
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<double> numberValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;
    /// A list whose every element is a text; a list with any other element gives none.
    std::optional<QStringList> stringListValue(const QString &key) const;
    /// An object whose every value is a number; an object with any other value gives none.
    std::optional<QJsonObject> numberMapValue(const QString &key) const;
};

/// The user's defaults as one JSON object in a file (by default `defaults.json` in the
/// application's config folder). Read once at construction; every change rewrites the file
/// atomically. A missing, damaged or non-object file reads as empty and is replaced by the
/// next write.
class JsonFileDefaults final : public UserDefaults {
public:
    explicit JsonFileDefaults(QString path = defaultPath());

    static QString defaultPath();
    QString path() const { return m_path; }

    std::optional<QJsonValue> value(const QString &key) const override;
    void setValue(const QString &key, const QJsonValue &value) override;
    void remove(const QString &key) override;

private:
    void write() const;

    QString m_path;
    QJsonObject m_values;
};

/// Defaults kept in memory only.
class MemoryDefaults final : public UserDefaults {
public:
    std::optional<QJsonValue> value(const QString &key) const override;
    void setValue(const QString &key, const QJsonValue &value) override;
    void remove(const QString &key) override;

private:
    QJsonObject m_values;
};

} // namespace zelko
