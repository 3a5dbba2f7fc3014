#pragma once

#include "devserver/httpanswer.h"
#include "platform/clock.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace zelko::devserver {

class Store;

/// Profile photos: one-time upload addresses, the stored files (in `storage/` of the data
/// folder, named by a random id, never by anything the client sent) and their download
/// addresses on this server.
class PhotoStorage {
public:
    PhotoStorage(Store &store, const Clock &clock);

    /// The server's own address ("http://127.0.0.1:PORT"), known once it listens.
    void setPublicBase(const QUrl &base) { m_base = base; }

    /// A new one-time upload address for `userId`.
    QString newUploadUrl(const QString &userId);
    /// 404 when `token` is no open upload address (unknown or used), before anything is posted
    /// to it; none when it is.
    std::optional<HttpAnswer> uploadRefusal(const QString &token);
    /// Stores the bytes posted to the upload address with `token`: `{"storageId": …}`, or
    /// 404 for an unknown or used token, 413 over the size limit, 415 for anything but a JPEG
    /// or PNG image (whatever type it was posted as). A refused upload leaves the address open.
    HttpAnswer upload(const QString &token, const QByteArray &body);
    /// The stored file with `storageId`, its body to be sent from the file, under the image type
    /// its bytes were found to have when it was stored (anything else as
    /// `application/octet-stream`), with `X-Content-Type-Options: nosniff`; or 404.
    HttpAnswer download(const QString &storageId);

    /// True when `storageId` names a file that `userId` uploaded.
    bool isOwnedBy(const QString &storageId, const QString &userId) const;
    /// The download address of a stored file.
    QString downloadUrl(const QString &storageId) const;

private:
    QString filePath(const QString &storageId) const;

    Store &m_store;
    const Clock &m_clock;
    QUrl m_base;
};

} // namespace zelko::devserver
