#pragma once

#include "BumpCore/backend.h"
#include "BumpCore/records.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace zelko {

class Scheduler;

/// The profile operations outside the bump engine: the photo upload, the display name and the
/// one-off username check. A small value that is cheap to copy; the backend, the HTTP stack
/// and the scheduler it refers to must outlive every call (they live as long as the
/// application). Calls are independent of one another and keep no state.
class ProfileService {
public:
    /// The storage service's answer to an upload.
    struct Stored {
        QString storageId;
        static Stored fromJson(const Json &json);
    };

    /// `session` carries the photo upload; `scheduler` times it out.
    ProfileService(Backend &backend, QNetworkAccessManager &session, Scheduler &scheduler);

    /// Uploads `bytes` (of media type `contentType`) to an address the backend issues, then
    /// records the stored file as the user's photo. Throws `URLError` (`badURL`,
    /// `badServerResponse`, or the transport's failure), a `DecodingError` for an answer
    /// without a storage id, or the backend's error; the profile changes only when every step
    /// succeeded. Nothing is retried.
    QCoro::Task<> uploadPhoto(QByteArray bytes, QString contentType) const;

    /// Sets the user's display name exactly as given (no trimming).
    QCoro::Task<> setDisplayName(QString name) const;

    /// The backend's first answer on whether `username` (sent unchanged) is free; the
    /// subscription is dropped right after it. Throws the subscription's failure, or
    /// `URLError::cannotDecodeContentData` when it ends without an answer.
    QCoro::Task<UsernameAvailability> isUsernameAvailable(QString username) const;

private:
    static QCoro::Task<> upload(Backend *backend, QPointer<QNetworkAccessManager> session,
                                Scheduler *scheduler, QByteArray bytes, QString contentType);
    static QCoro::Task<UsernameAvailability> firstAvailability(Backend *backend, QString username);

    Backend *m_backend;
    QPointer<QNetworkAccessManager> m_session;
    Scheduler *m_scheduler;
};

} // namespace zelko
