#pragma once

#include "BumpCore/accountclient.h"
#include "BumpCore/httpexchange.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QUrl>

#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace zelko {

/// The client of the account service, whose endpoints live under `api/auth/` of `siteURL()`.
///
/// Requests are JSON over HTTP; a session travels only as an `authorization: Bearer` header,
/// never as a cookie (none is sent or kept). A request still unanswered after 60 seconds,
/// measured on the scheduler, is abandoned. Nothing is retried. The object holds no state
/// that changes, so calls may overlap, and a call still in flight when the object goes away
/// ends with `AuthError::network()` (or quietly, for `signOut`).
class BetterAuthAPI final : public AccountClient {
public:
    /// `manager` is the HTTP stack to use; without one the client makes its own.
    BetterAuthAPI(QUrl siteURL, Scheduler &scheduler, QNetworkAccessManager *manager = nullptr);
    ~BetterAuthAPI() override;
    BetterAuthAPI(const BetterAuthAPI &) = delete;
    BetterAuthAPI &operator=(const BetterAuthAPI &) = delete;

    QUrl siteURL() const { return m_siteURL; }

    QCoro::Task<QString> signUp(QString email, QString password, QString username,
                                QString displayName) override;
    QCoro::Task<QString> signIn(QString username, QString password) override;
    QCoro::Task<QString> jwt(QString session) override;
    QCoro::Task<> signOut(QString session) override;

private:
    /// A 2xx answer: its body, and its header fields with lower-case names.
    struct Answer {
        QByteArray body;
        QHash<QByteArray, QByteArray> headers;
    };

    Future<HttpResponse> post(const QString &path, const std::map<QString, QString> &body,
                              const std::optional<QString> &bearer);
    Future<HttpResponse> get(const QString &path, const std::optional<QString> &bearer);
    QNetworkRequest request(const QString &path, const std::optional<QString> &bearer) const;
    /// Waits for an exchange that is already under way. Static on purpose: the client may be
    /// gone when the answer comes.
    static QCoro::Task<Answer> perform(Future<HttpResponse> sent);
    static QString sessionToken(const Answer &answer);

    QUrl m_siteURL;
    Scheduler &m_scheduler;
    std::unique_ptr<QNetworkAccessManager> m_ownManager;
    QPointer<QNetworkAccessManager> m_manager;
};

} // namespace zelko
