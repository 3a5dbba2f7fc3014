#pragma once

#include "BumpCore/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace zelko::devserver {

/// A frame or value that breaks the real-time protocol's format; the connection ends with a
/// FatalError carrying this text.
class WireError : public std::runtime_error {
public:
    explicit WireError(const QString &message) : std::runtime_error(message.toStdString()) { }
    QString text() const { return QString::fromStdString(what()); }
};

/// The server's half of the wire encoding: time stamps as base64 of 8 little-endian bytes, and
/// function values (plain JSON plus the "$integer", "$float" and "$bytes" forms).
namespace SyncWire {

std::string encodeU64(std::uint64_t value);
/// None unless `text` is base64 of exactly 8 bytes.
std::optional<std::uint64_t> decodeU64(const Json &text);

/// A client's encoded value as plain JSON: "$integer" becomes an integer, "$float" a double;
/// "$bytes" stays as it is (no function takes bytes, so it fails their argument check).
/// Throws WireError for broken forms, "$set", "$map" and nesting deeper than allowed.
Json decodeValue(const Json &value);
/// A result as the wire carries it: every number a float (2 written 2.0), NaN, the
/// infinities and negative zero in the "$float" form.
Json encodeValue(const Json &value);

/// A whole number from 0 to 2^32 - 1 (query ids, request ids, versions), or WireError.
std::uint32_t u32(const Json &message, const char *key);
/// A required string field, or WireError.
QString string(const Json &message, const char *key);

} // namespace SyncWire
} // namespace zelko::devserver
