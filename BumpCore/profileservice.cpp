/*
 * Turns each profile operation into backend calls. setDisplayName sends one updateProfile
 * mutation, isUsernameAvailable reads the first value of a subscription, and uploadPhoto chains
 * several steps. The photo path asks the backend for an upload address and checks it with
 * parseURL. It then POSTs the bytes over the network access manager, decodes the storage id from
 * the answer, and only then records it through updateProfile. The public members forward to static
 * coroutines that take the pointers as parameters, so each coroutine frame holds its own copies
 * and no pointer to the service.
 */
#include "BumpCore/profileservice.h"

#include "BumpCore/accountlogging.h"
#include "BumpCore/httpexchange.h"
#include "BumpCore/text.h"
#include "BumpCore/urlerror.h"

#include <QNetworkAccessManager>

namespace zelko {

ProfileService::Stored ProfileService::Stored::fromJson(const Json &json)
{
    // A missing "storageId" key makes the reader throw, so a Stored value always carries an id.
    return {JsonObjectReader(json).required<QString>("storageId")};
}

ProfileService::ProfileService(Backend &backend, QNetworkAccessManager &session,
                               Scheduler &scheduler)
    : m_backend(&backend), m_session(&session), m_scheduler(&scheduler)
{
}

QCoro::Task<> ProfileService::uploadPhoto(QByteArray bytes, QString contentType) const
{
    // The work runs on copies of the fields: this value may be gone before it ends.
    return upload(m_backend, m_session, m_scheduler, std::move(bytes), std::move(contentType));
}

QCoro::Task<> ProfileService::upload(Backend *backend, QPointer<QNetworkAccessManager> session,
                                     Scheduler *scheduler, QByteArray bytes, QString contentType)
{
    const QString address = co_await backend->mutation<QString>(
        QStringLiteral("users:photoUploadUrl"), BackendArgs{});
    const auto url = text::parseURL(address);
    if (!url)
        throw URLError(URLError::Code::badURL);
    // The manager is held through QPointer, which is null once that QObject is destroyed. A
    // manager gone while the address was being fetched is reported as a cancellation carrying
    // OperationCanceledError, and nothing is dereferenced.
    if (!session)
        throw URLError(URLError::Code::cancelled, QNetworkReply::OperationCanceledError);

    // The upload address grants access by itself: the request carries the content type only.
    QNetworkRequest request(*url);
    request.setRawHeader(QByteArrayLiteral("content-type"), contentType.toUtf8());
    auto sent = sendHttp(*session, *scheduler, request, QByteArrayLiteral("POST"), bytes);
    const HttpResponse response = co_await sent;
    // Only statuses 200 to 299 pass: 204 goes on, while 301 or 413 throws badServerResponse.
    // updateProfile is then never called and the profile stays as it was.
    if (response.status < 200 || response.status > 299) {
        qCInfo(lcAccount) << "photo upload refused with status" << response.status;
        throw URLError(URLError::Code::badServerResponse);
    }
    // An answer without a storage id throws here, again before the profile is touched.
    const Stored stored = decodeJsonBody<Stored>(response.body);

    BackendArgs args{{QStringLiteral("photoStorageId"), BackendArg::string(stored.storageId)}};
    co_await backend->mutation(QStringLiteral("users:updateProfile"), std::move(args));
}

QCoro::Task<> ProfileService::setDisplayName(QString name) const
{
    BackendArgs args{{QStringLiteral("displayName"), BackendArg::string(std::move(name))}};
    return m_backend->mutation(QStringLiteral("users:updateProfile"), std::move(args));
}

QCoro::Task<UsernameAvailability> ProfileService::isUsernameAvailable(QString username) const
{
    return firstAvailability(m_backend, std::move(username));
}

QCoro::Task<UsernameAvailability> ProfileService::firstAvailability(Backend *backend,
                                                                  QString username)
{
    BackendArgs args{{QStringLiteral("username"), BackendArg::string(std::move(username))}};
    auto stream = backend->subscribe<UsernameAvailability>(
        QStringLiteral("users:isUsernameAvailable"), std::move(args));
    auto first = co_await stream.next();
    // Only the first answer counts: let go of the subscription before anything else arrives.
    stream.release();
    // An empty first value means the subscription ended without an answer; that is reported as
    // cannotDecodeContentData.
    if (!first)
        throw URLError(URLError::Code::cannotDecodeContentData);
    co_return std::move(*first);
}

} // namespace zelko
