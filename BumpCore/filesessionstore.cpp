/*
 * Keeps the session token in a file under the user's generic data folder. The constructor fixes
 * the path, load reads and trims the file, save writes it through a temporary file with owner-only
 * permissions, and clear removes it. When no data folder exists the path stays empty, so load
 * returns none, save throws and clear does nothing.
 */
#include "BumpCore/filesessionstore.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace zelko {

namespace {

constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner; // 0600

// Turns a file failure into a SessionStoreError with domain "file", the device's error code, and
// `what` joined to the device's error text.
[[noreturn]] void fail(const QFileDevice &file, const QString &what)
{
    throw SessionStoreError(QStringLiteral("file"), static_cast<int>(file.error()),
                            what + QStringLiteral(": ") + file.errorString());
}

} // namespace

FileSessionStore::FileSessionStore(const QString &appName)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return; // no data folder: nothing loads, and saving fails
    const QString folder = QDir(base).filePath(appName);
    QDir().mkpath(folder); // a failure shows when saving
    m_path = QDir(folder).filePath(QStringLiteral("session"));
}

std::optional<QString> FileSessionStore::load()
{
    QFile file(m_path);
    if (m_path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Because of the trimming, a file holding only white space loads as none, just like a missing
    // file.
    QString token = QString::fromUtf8(file.readAll()).trimmed();
    if (file.error() != QFileDevice::NoError || token.isEmpty())
        return std::nullopt;
    return token;
}

void FileSessionStore::save(const QString &token)
{
    if (m_path.isEmpty())
        throw SessionStoreError(QStringLiteral("file"), QFileDevice::OpenError,
                                QStringLiteral("no data folder"));
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        fail(file, QStringLiteral("cannot open"));
    // Narrow the temporary file before the token is in it, so no reader ever sees the token
    // under wider permissions; the rename then keeps them.
    if (!file.setPermissions(kOwnerOnly))
        fail(file, QStringLiteral("cannot set permissions"));
    const QByteArray data = token.toUtf8();
    // A short write counts as a failure; the QSaveFile is never committed, so the old file stays
    // in place.
    if (file.write(data) != data.size())
        fail(file, QStringLiteral("cannot write"));
    if (!file.commit())
        fail(file, QStringLiteral("cannot replace"));
    // Sets the mode on the final path once more; if this fails, the token is already in place but
    // the call still throws.
    if (!QFile::setPermissions(m_path, kOwnerOnly))
        throw SessionStoreError(QStringLiteral("file"), QFileDevice::PermissionsError,
                                QStringLiteral("cannot set permissions"));
}

void FileSessionStore::clear()
{
    if (!m_path.isEmpty())
        QFile::remove(m_path);
}

} // namespace zelko
