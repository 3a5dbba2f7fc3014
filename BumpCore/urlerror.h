#pragma once

#include <QNetworkReply>

#include <stdexcept>

namespace zelko {

/// A failure of an HTTP exchange or of the address it was sent to: the transport's own
/// failures (no connection, time-out, cancellation) and the checks made on an answer.
class URLError : public std::runtime_error {
public:
    enum class Code {
        badURL,                  ///< the address does not parse
        badServerResponse,       ///< an answer that is not HTTP, or a status that is refused
        cannotDecodeContentData, ///< an answer that carried nothing to decode
        timedOut,                ///< the exchange outlasted its time-out
        cancelled,               ///< the exchange was abandoned before it ended
        cannotConnectToHost,     ///< refused, unknown host, unreachable network
        networkConnectionLost,   ///< the connection closed before the answer was complete
        secureConnectionFailed,  ///< TLS could not be established
        unknown,                 ///< any other transport failure
    };

    explicit URLError(Code code, QNetworkReply::NetworkError networkError = QNetworkReply::NoError);

    Code code() const { return m_code; }
    /// The transport's own code when the failure came from the network, else `NoError`.
    QNetworkReply::NetworkError networkError() const { return m_networkError; }

    /// The error for a reply that ended with a transport failure.
    static URLError fromNetworkError(QNetworkReply::NetworkError error);

private:
    Code m_code;
    QNetworkReply::NetworkError m_networkError;
};

const char *codeName(URLError::Code code);

} // namespace zelko
