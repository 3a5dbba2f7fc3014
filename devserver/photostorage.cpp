#include "devserver/photostorage.h"

#include "devserver/logging.h"
#include "devserver/photoformat.h"
#include "devserver/policy.h"
#include "devserver/secrets.h"
#include "devserver/store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlQuery>

namespace zelko::devserver {

namespace {

constexpr auto uploadPath = "/api/storage/upload/";
constexpr auto downloadPath = "/api/storage/";
constexpr auto otherType = "application/octet-stream";

HttpAnswer unknownUpload()
{
    return HttpAnswer::error(404, "NOT_FOUND", QStringLiteral("unknown or used upload address"));
}

} // namespace

PhotoStorage::PhotoStorage(Store &store, const Clock &clock) : m_store(store), m_clock(clock) { }

QString PhotoStorage::newUploadUrl(const QString &userId)
{
    const QString token = Secrets::randomToken();
    m_store.run(
        QStringLiteral("INSERT INTO uploads (token_hash, user_id, created_at) VALUES (?, ?, ?)"),
        { Secrets::tokenHash(token), userId, millisecondsSince1970(m_clock.now()) });
    return m_base.toString() + QLatin1String(uploadPath) + token;
}

QString PhotoStorage::downloadUrl(const QString &storageId) const
{
    return m_base.toString() + QLatin1String(downloadPath) + storageId;
}

QString PhotoStorage::filePath(const QString &storageId) const
{
    return QDir(m_store.dataDir()).filePath(QStringLiteral("storage/") + storageId);
}

std::optional<HttpAnswer> PhotoStorage::uploadRefusal(const QString &token)
{
    if (m_store
            .scalar(QStringLiteral("SELECT 1 FROM uploads WHERE token_hash = ?"),
                { Secrets::tokenHash(token) })
            .isValid())
        return std::nullopt;
    return unknownUpload();
}

HttpAnswer PhotoStorage::upload(const QString &token, const QByteArray &body)
{
    // Checked again: another request may have used the address while this body came in.
    const QString hash = Secrets::tokenHash(token);
    const QVariant user = m_store.scalar(
        QStringLiteral("SELECT user_id FROM uploads WHERE token_hash = ?"), { hash });
    if (!user.isValid())
        return unknownUpload();
    if (body.size() > Limits::maxPhotoBytes)
        return HttpAnswer::error(
            413, "PAYLOAD_TOO_LARGE", QStringLiteral("photos are limited to 5 MB"));
    if (body.isEmpty())
        return HttpAnswer::error(400, "EMPTY_BODY", QStringLiteral("no bytes were posted"));
    // What the bytes are decides, never the type the client posted them with.
    const auto type = PhotoFormat::mediaType(body);
    if (!type)
        return HttpAnswer::error(415, "UNSUPPORTED_MEDIA_TYPE",
            QStringLiteral("a photo must be a whole JPEG or PNG image"));

    // The file is written inside the transaction that records it and removed again when that
    // transaction does not commit: a refused upload leaves nothing behind, and a crash between
    // the two leaves at most a file that no record names, never a record without its file.
    const QString id = Secrets::randomId();
    Store::Transaction transaction(m_store);
    m_store.run(QStringLiteral("DELETE FROM uploads WHERE token_hash = ?"), { hash });
    m_store.run(QStringLiteral("INSERT INTO storage (id, owner_id, content_type, size, created_at, "
                               "type_checked) VALUES (?, ?, ?, ?, ?, 1)"),
        { id, user, QString::fromLatin1(*type), body.size(),
            millisecondsSince1970(m_clock.now()) });
    QDir().mkpath(QDir(m_store.dataDir()).filePath(QStringLiteral("storage")));
    QSaveFile file(filePath(id));
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit())
        return HttpAnswer::error(
            500, "STORAGE_FAILED", QStringLiteral("the file could not be stored"));
    try {
        transaction.commit();
    } catch (...) {
        QFile::remove(filePath(id));
        throw;
    }
    qCInfo(lcDevServer) << "stored a photo of" << body.size() << "bytes";
    return HttpAnswer::json(QByteArrayLiteral("{\"storageId\":\"") + id.toLatin1() + "\"}");
}

HttpAnswer PhotoStorage::download(const QString &storageId)
{
    const auto missing
        = [] { return HttpAnswer::error(404, "NOT_FOUND", QStringLiteral("no such file")); };
    // Only our own ids reach the file system: nothing else can name a path.
    if (!Secrets::isId(storageId))
        return missing();
    QByteArray type;
    bool checked = false;
    {
        QSqlQuery row = m_store.run(
            QStringLiteral("SELECT content_type, type_checked FROM storage WHERE id = ?"),
            { storageId });
        if (!row.next())
            return missing();
        type = row.value(0).toString().toLatin1();
        checked = row.value(1).toBool();
    }
    const QString path = filePath(storageId);
    const QFileInfo info(path);
    if (!info.isFile())
        return missing();
    if (!checked) {
        // Stored before uploads were checked, under whatever type its client posted: what its
        // bytes are is found out once, now, and kept. Anything but a JPEG or PNG image is only
        // ever a download.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return missing();
        type = PhotoFormat::mediaType(file.readAll()).value_or(QByteArray(otherType));
        m_store.run(
            QStringLiteral("UPDATE storage SET content_type = ?, type_checked = 1 WHERE id = ?"),
            { QString::fromLatin1(type), storageId });
    }
    HttpAnswer answer;
    answer.contentType = type;
    answer.file = QFile::encodeName(path);
    answer.fileSize = info.size();
    // No browser may take it for anything but the type it is served as.
    answer.headers.append(
        { QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff") });
    return answer;
}

bool PhotoStorage::isOwnedBy(const QString &storageId, const QString &userId) const
{
    return m_store
        .scalar(QStringLiteral("SELECT 1 FROM storage WHERE id = ? AND owner_id = ?"),
            { storageId, userId })
        .isValid();
}

} // namespace zelko::devserver
