/*
 * Turns a deployment address into the sync WebSocket address and checks the client identifier for
 * use as a header value, throwing ClientSetupError when either cannot be used.
 */
#include "app/connection/syncurl.h"

#include "app/connection/convexerror.h"

namespace zelko {

QUrl syncUrl(const QUrl &deployment)
{
    const QString scheme = deployment.scheme();
    QUrl url = deployment;
    // Both the HTTP and WebSocket spellings map to the same plain or secure socket scheme; any
    // other scheme, an empty one included, throws.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        url.setScheme(QStringLiteral("ws"));
    else if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        url.setScheme(QStringLiteral("wss"));
    else
        throw ClientSetupError(
            QStringLiteral("Unknown scheme %1. Expected http or https.").arg(scheme));
    // Any path the deployment had is replaced.
    url.setPath(QStringLiteral("/api/sync"));
    // An address with an empty host fails here too.
    if (!url.isValid() || url.host().isEmpty())
        throw ClientSetupError(QStringLiteral("Bad WS Url"));
    return url;
}

QByteArray checkedClientId(const QByteArray &clientId)
{
    // A header value: visible ASCII, spaces and tabs, not starting or ending with white space.
    bool valid = !clientId.isEmpty() && clientId.front() != ' ' && clientId.back() != ' ';
    // Every byte must be visible ASCII, a space or a tab; any byte outside ASCII fails.
    for (const char c : clientId)
        valid = valid && ((c >= 0x21 && c <= 0x7e) || c == ' ' || c == '\t');
    if (!valid)
        throw ClientSetupError(QStringLiteral("Bad client id"));
    return clientId;
}

} // namespace zelko
