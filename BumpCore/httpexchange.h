#pragma once

#include "BumpCore/json.h"
#include "BumpCore/urlerror.h"
#include "platform/async.h"
#include "platform/clock.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace zelko {

/// Waits of the HTTP exchanges, in one place.
struct HttpPolicy {
    /// An exchange that has not completed after this long is abandoned.
    static constexpr Duration timeout = std::chrono::seconds(60);
};

/// A complete HTTP answer.
struct HttpResponse {
    int status = 0;
    /// The header fields as received (names as the server wrote them; the network stack joins
    /// repeated fields of one name).
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body;
};

/// Sends one request through `manager` and settles once the whole answer is in.
///
/// The request is sent without cookies and any cookie in the answer is dropped, whatever jar
/// the manager has. An exchange still open after `timeout` (measured on `scheduler`) is
/// abandoned. Failures are thrown as `URLError`: the transport's own
/// (`timedOut`, `cancelled`, `cannotConnectToHost`, …) and `badServerResponse` for an answer
/// that is not HTTP, which includes a server that takes the whole request and closes without
/// an HTTP answer (Qt cannot tell bytes of another protocol from none). An HTTP answer of any
/// status is a result, not a failure.
///
/// The future never settles from inside a call of the network stack (a time-out's abort, the
/// manager's destructor): a waiter may release the manager as soon as it resumes.
Future<HttpResponse> sendHttp(QNetworkAccessManager &manager, Scheduler &scheduler,
    QNetworkRequest request, const QByteArray &verb, const QByteArray &body,
    Duration timeout = HttpPolicy::timeout);

/// The wait that an answer's `Retry-After` field asks for, counted from `now`: its delay in
/// seconds, or the time left until its HTTP-date (in any of the three forms HTTP allows; zero
/// once that moment has passed). None when the value is neither. A delay longer than a
/// `Duration` holds is the longest one: the caller bounds what it is willing to wait.
std::optional<Duration> retryAfterDelay(QStringView value, WallTime now);

/// Parses an answer body as JSON; bytes that are not JSON throw a `DecodingError`.
Json parseJsonBody(const QByteArray &body);

/// Decodes an answer body as `T` by the records' rules; throws a `DecodingError`.
template<typename T> T decodeJsonBody(const QByteArray &body)
{
    return decodeJson<T>(parseJsonBody(body));
}

} // namespace zelko
