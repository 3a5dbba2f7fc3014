#pragma once

#include "BumpCore/sessionstore.h"

namespace zelko {

/// Keeps the session token in a file readable by its owner only: "session" in a folder named
/// after the application inside the user's data folder (`~/.local/share/<appName>/session`).
/// The file holds the token's UTF-8 bytes and nothing else; it is replaced atomically and
/// never exists with wider permissions than 0600. Reading trims white space at both ends.
class FileSessionStore final : public SessionStore {
public:
    /// Creates the folder when it is missing.
    explicit FileSessionStore(const QString &appName);

    /// The file's path.
    QString path() const { return m_path; }

    std::optional<QString> load() override;
    /// Throws `SessionStoreError` (domain "file") when the file cannot be written.
    void save(const QString &token) override;
    void clear() override;

private:
    QString m_path;
};

} // namespace zelko
