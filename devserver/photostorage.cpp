#include "devserver/photostorage.h"

#include "devserver/logging.h"
#include "devserver/policy.h"
#include "devserver/secrets.h"
#include "devserver/store.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace zelko::devserver {

namespace {

constexpr auto uploadPath = "/api/storage/upload/";
constexpr auto downloadPath = "/api/storage/";

/// The media type to serve a file with: the uploader's own when it is a plain image type.
QByteArray servedType(const QByteArray &contentType)
{
    static const QRegularExpression image(QStringLiteral(R"(\Aimage/[a-z0-9.+-]{1,40}\z)"));
    const QString type = QString::fromLatin1(contentType).trimmed().toLower();
    return image.match(type).hasMatch() ? type.toLatin1()
                                        : QByteArrayLiteral("application/octet-stream");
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

HttpAnswer PhotoStorage::upload(
    const QString &token, const QByteArray &contentType, const QByteArray &body)
{
    const QString hash = Secrets::tokenHash(token);
    const QVariant user = m_store.scalar(
        QStringLiteral("SELECT user_id FROM uploads WHERE token_hash = ?"), { hash });
    if (!user.isValid())
        return HttpAnswer::error(
            404, "NOT_FOUND", QStringLiteral("unknown or used upload address"));
    if (body.size() > Limits::maxPhotoBytes)
        return HttpAnswer::error(
            413, "PAYLOAD_TOO_LARGE", QStringLiteral("photos are limited to 5 MB"));
    if (body.isEmpty())
        return HttpAnswer::error(400, "EMPTY_BODY", QStringLiteral("no bytes were posted"));

    const QString id = Secrets::randomId();
    QDir().mkpath(QDir(m_store.dataDir()).filePath(QStringLiteral("storage")));
    QSaveFile file(filePath(id));
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit())
        return HttpAnswer::error(
            500, "STORAGE_FAILED", QStringLiteral("the file could not be stored"));

    Store::Transaction transaction(m_store);
    m_store.run(QStringLiteral("DELETE FROM uploads WHERE token_hash = ?"), { hash });
    m_store.run(QStringLiteral("INSERT INTO storage (id, owner_id, content_type, size, created_at) "
                               "VALUES (?, ?, ?, ?, ?)"),
        { id, user, QString::fromLatin1(servedType(contentType)), body.size(),
            millisecondsSince1970(m_clock.now()) });
    transaction.commit();
    qCInfo(lcDevServer) << "stored a photo of" << body.size() << "bytes";
    return HttpAnswer::json(QByteArrayLiteral("{\"storageId\":\"") + id.toLatin1() + "\"}");
}

HttpAnswer PhotoStorage::download(const QString &storageId) const
{
    // Only our own ids reach the file system: nothing else can name a path.
    if (!Secrets::isId(storageId))
        return HttpAnswer::error(404, "NOT_FOUND", QStringLiteral("no such file"));
    const QVariant type = m_store.scalar(
        QStringLiteral("SELECT content_type FROM storage WHERE id = ?"), { storageId });
    QFile file(filePath(storageId));
    if (!type.isValid() || !file.open(QIODevice::ReadOnly))
        return HttpAnswer::error(404, "NOT_FOUND", QStringLiteral("no such file"));
    HttpAnswer answer;
    answer.contentType = type.toString().toLatin1();
    answer.body = file.readAll();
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
