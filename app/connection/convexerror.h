#pragma once

#include "BumpCore/json.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace zelko {

/// The real-time client's error, of three kinds. No caller tells them apart; they are kept for
/// logs and for whoever needs the data a function threw.
class ConvexError : public std::runtime_error {
public:
    enum class Kind {
        internal, ///< the client itself failed: encoding arguments, decoding a result, shutting
                  ///< down
        function, ///< the backend function threw; `data()` holds what it threw
        server, ///< the backend reported a failure with a message
    };

    static ConvexError internal(const QString &message)
    {
        return ConvexError(Kind::internal, message, std::nullopt);
    }
    static ConvexError function(const QString &message, Json data)
    {
        return ConvexError(Kind::function, message, std::move(data));
    }
    static ConvexError server(const QString &message)
    {
        return ConvexError(Kind::server, message, std::nullopt);
    }

    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }
    const std::optional<Json> &data() const { return m_data; }

private:
    ConvexError(Kind kind, const QString &message, std::optional<Json> data)
        : std::runtime_error(message.toStdString())
        , m_kind(kind)
        , m_message(message)
        , m_data(std::move(data))
    {
    }
    Kind m_kind;
    QString m_message;
    std::optional<Json> m_data;
};

/// A client that cannot be set up: an unusable deployment URL or client identifier.
class ClientSetupError : public std::runtime_error {
public:
    explicit ClientSetupError(const QString &text) : std::runtime_error(text.toStdString()) { }
};

} // namespace zelko
