/*
 * Names each URLError code for messages and maps Qt's network reply errors onto the codes. The
 * constructor builds the message as "URL error: " plus the code's name, for example "URL error:
 * timedOut". It keeps the Qt error alongside, so callers can still read the transport's own code
 * after several Qt errors have collapsed into one code.
 */
#include "BumpCore/urlerror.h"

#include <string>

namespace zelko {

const char *codeName(URLError::Code code)
{
    switch (code) {
    case URLError::Code::badURL: return "badURL";
    case URLError::Code::badServerResponse: return "badServerResponse";
    case URLError::Code::cannotDecodeContentData: return "cannotDecodeContentData";
    case URLError::Code::timedOut: return "timedOut";
    case URLError::Code::cancelled: return "cancelled";
    case URLError::Code::cannotConnectToHost: return "cannotConnectToHost";
    case URLError::Code::networkConnectionLost: return "networkConnectionLost";
    case URLError::Code::secureConnectionFailed: return "secureConnectionFailed";
    case URLError::Code::unknown: return "unknown";
    }
    // Reached only for a value outside the enumerators; it reads the same as unknown.
    return "unknown";
}

URLError::URLError(Code code, QNetworkReply::NetworkError networkError)
    : std::runtime_error(std::string("URL error: ") + codeName(code)), m_code(code),
      m_networkError(networkError)
{
}

URLError URLError::fromNetworkError(QNetworkReply::NetworkError error)
{
    using E = QNetworkReply::NetworkError;
    switch (error) {
    // These distinct Qt failures all become cannotConnectToHost; the exact one stays in
    // networkError.
    case E::ConnectionRefusedError:
    case E::HostNotFoundError:
    case E::NetworkSessionFailedError:
    case E::TemporaryNetworkFailureError:
    case E::BackgroundRequestNotAllowedError:
        return URLError(Code::cannotConnectToHost, error);
    case E::TimeoutError:
        return URLError(Code::timedOut, error);
    case E::OperationCanceledError:
        return URLError(Code::cancelled, error);
    case E::RemoteHostClosedError:
        return URLError(Code::networkConnectionLost, error);
    case E::SslHandshakeFailedError:
        return URLError(Code::secureConnectionFailed, error);
    // Every Qt error not listed above, including HTTP-level ones such as ContentNotFoundError,
    // becomes unknown.
    default:
        return URLError(Code::unknown, error);
    }
}

} // namespace zelko
