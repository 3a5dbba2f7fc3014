#pragma once

// The value encoding of the real-time protocol.
//
// Inside the program a backend value is plain JSON (`Json`, keys in order) with these
// conventions:
//   - a JSON floating-point number is a 64-bit float (NaN, the infinities and -0.0 included);
//   - a JSON integer is a 64-bit signed integer (the backend's `$integer`);
//   - a JSON binary value is a byte string (the backend's `$bytes`);
//   - null, booleans, strings, arrays and objects are themselves.
// On the wire, numbers are always floats; integers, bytes and floats that JSON cannot spell
// travel as single-key objects ("$integer", "$bytes", "$float") holding standard base64.

#include "BumpCore/json.h"

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelko::protocol {

/// A frame, message or value that breaks the protocol's format. The text says what was wrong;
/// the connection treats it as a transport failure and reconnects.
class ProtocolError : public std::runtime_error {
public:
    explicit ProtocolError(const QString &text);
    explicit ProtocolError(const std::string &text) : std::runtime_error(text) { }
    QString text() const { return QString::fromStdString(what()); }
};

/// A point on the backend's clock, as carried by state versions and mutation responses.
using Timestamp = std::uint64_t;

/// How deep values may nest; deeper values are refused instead of exhausting the stack.
inline constexpr int maxValueDepth = 64;

/// Writes a value in the wire form. Throws `ProtocolError` for what the encoding cannot carry
/// (an unsigned integer beyond the signed 64-bit range, nesting deeper than `maxValueDepth`).
Json encodeValue(const Json &value);

/// Reads a value from the wire form into the plain form, in place. Every JSON number becomes a
/// float. Throws `ProtocolError` for "$integer"/"$float" of the wrong length, a "$float" that
/// holds an ordinary number, "$set", "$map", malformed base64 or nesting deeper than
/// `maxValueDepth`.
Json decodeValue(Json wire);

/// The text form of an unsigned 64-bit number: standard base64 of its 8 little-endian bytes.
std::string encodeU64(std::uint64_t value);
/// Reads the text form; throws "u64 must be 8 bytes" for anything but exactly 8 bytes.
std::uint64_t decodeU64(std::string_view text);
/// Reads a timestamp in the text form; throws "ts <value> too large" beyond the signed range.
Timestamp decodeTimestamp(std::string_view text);

/// Standard base64 (with "+", "/" and "=" padding).
std::string base64Encode(const std::uint8_t *data, std::size_t size);
/// Reads standard base64 strictly (padding required, no whitespace); false when malformed.
bool base64Decode(std::string_view text, std::string &out);

} // namespace zelko::protocol
