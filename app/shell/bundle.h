#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace zelko {

/// The application's bundle: the folder that holds the executable, its information list
/// `Info.json` (one JSON object) and its resources. The information list is read once, when
/// the bundle is made; a missing file gives an empty list, and a file that is not a JSON
/// object gives an empty list too, with a warning on standard error.
class Bundle {
public:
    /// The bundle in `directory`.
    explicit Bundle(QString directory);

    /// The bundle of the running executable (its folder, symbolic links resolved).
    static Bundle main();

    /// The name of the information list inside the bundle.
    static constexpr const char *infoFileName = "Info.json";

    QString directory() const { return m_directory; }
    /// The information-list value for `key`, or none when the key is absent.
    std::optional<QJsonValue> infoValue(const QString &key) const;
    /// The value for `key` when it exists and is text; otherwise none.
    std::optional<QString> infoText(const QString &key) const;
    /// The absolute path of a file of the bundle, e.g. `resourcePath("bump1.m4a")`.
    QString resourcePath(const QString &name) const;

private:
    QString m_directory;
    QJsonObject m_info;
};

} // namespace zelko
