#pragma once

#include <QByteArray>
#include <QUrl>

namespace zelko {

/// The WebSocket address of a deployment: "http" becomes "ws" and "https" becomes "wss" ("ws"
/// and "wss" stay), the path becomes "api/sync", query and fragment stay. Throws
/// `ClientSetupError` for any other scheme ("Unknown scheme … Expected http or https.") and
/// for an address that cannot form a request ("Bad WS Url").
QUrl syncUrl(const QUrl &deployment);

/// Checks the client identifier sent in the upgrade request's `Convex-Client` header; throws
/// `ClientSetupError` ("Bad client id") when it is not a valid header value.
QByteArray checkedClientId(const QByteArray &clientId);

} // namespace zelko
