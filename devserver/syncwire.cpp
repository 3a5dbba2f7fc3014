/*
 * Converts between the real-time protocol's encoded forms and plain JSON. Time stamps and
 * "$integer" values travel as base64 of 8 little-endian bytes. `decode` walks client values
 * recursively under a depth limit, unwrapping "$integer" and "$float" and rejecting "$" field
 * names. `encodeValue` walks results and wraps only the doubles plain JSON cannot hold. `u32` and
 * `string` throw WireError for a missing or mistyped field, so callers can end the connection.
 */
#include "devserver/syncwire.h"

#include "devserver/policy.h"

#include <QByteArray>

#include <cmath>
#include <cstring>

namespace zelko::devserver::SyncWire {

namespace {

// Returns none for a non-string, or for any invalid base64, since decoding aborts on errors rather
// than skipping bad characters.
std::optional<QByteArray> base64(const Json &text)
{
    if (!text.is_string())
        return std::nullopt;
    const auto &s = text.get_ref<const Json::string_t &>();
    auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(s), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

std::string toBase64(const void *bytes, int size)
{
    return QByteArray(static_cast<const char *>(bytes), size).toBase64().toStdString();
}

// Builds the value from byte 7 down to byte 0, so byte 0 is the least significant: bytes 01 00 00
// 00 00 00 00 00 give 1. It reads eight bytes, and every caller first checks the size is exactly
// 8.
std::uint64_t littleEndian(const QByteArray &bytes)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

Json decode(const Json &value, int depth)
{
    // Depth counts the arrays and objects along the path; the top-level value is at depth 0.
    if (depth > Limits::maxValueDepth)
        throw WireError(QStringLiteral("value nested too deeply"));
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json &item : value)
            out.push_back(decode(item, depth + 1));
        return out;
    }
    if (!value.is_object())
        return value;
    // Only a single-key object can be a wrapper. Objects with more keys go to the field loop,
    // where any "$" key is rejected.
    if (value.size() == 1) {
        const auto &key = value.begin().key();
        const Json &inner = value.begin().value();
        if (key == "$integer") {
            const auto bytes = base64(inner);
            if (!bytes || bytes->size() != 8)
                throw WireError(QStringLiteral("Int64 must be exactly eight bytes"));
            // The unsigned bits are read as signed, so eight ff bytes give -1.
            return std::int64_t(littleEndian(*bytes));
        }
        if (key == "$float") {
            const auto bytes = base64(inner);
            if (!bytes || bytes->size() != 8)
                throw WireError(QStringLiteral("Float64 must be exactly eight bytes"));
            const std::uint64_t bits = littleEndian(*bytes);
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            // The "$float" form is accepted only for NaN, the infinities and negative zero,
            // matching `encodeValue`. A "$float" carrying 1.5 is refused, since it should be a
            // plain number.
            if (!(std::isnan(d) || std::isinf(d) || (d == 0 && std::signbit(d))))
                throw WireError(QStringLiteral("Float64 %1 should be encoded as a number").arg(d));
            return d;
        }
        if (key == "$bytes") {
            if (!base64(inner))
                throw WireError(QStringLiteral("malformed $bytes"));
            // The bytes stay wrapped as the client sent them.
            return value;
        }
        if (key == "$set" || key == "$map")
            throw WireError(QStringLiteral("%1 is not supported").arg(QString::fromStdString(key)));
    }
    Json out = Json::object();
    for (const auto &[key, item] : value.items()) {
        if (!key.empty() && key[0] == '$')
            throw WireError(QStringLiteral("field names may not start with $"));
        out[key] = decode(item, depth + 1);
    }
    return out;
}

} // namespace

// Byte i holds bits 8i to 8i+7, so 1 becomes 01 00 00 00 00 00 00 00, the order `littleEndian`
// reads.
std::string encodeU64(std::uint64_t value)
{
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    return toBase64(bytes, 8);
}

std::optional<std::uint64_t> decodeU64(const Json &text)
{
    const auto bytes = base64(text);
    if (!bytes || bytes->size() != 8)
        return std::nullopt;
    return littleEndian(*bytes);
}

Json decodeValue(const Json &value)
{
    return decode(value, 0);
}

Json encodeValue(const Json &value)
{
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json &item : value)
            out.push_back(encodeValue(item));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto &[key, item] : value.items())
            out[key] = encodeValue(item);
        return out;
    }
    if (value.is_number()) {
        // Every number, integers included, becomes a double.
        const double d = value.get<double>();
        // These three cannot be written as a JSON number (negative zero would read back as 0), so
        // they travel as the double's bits in "$float".
        if (std::isnan(d) || std::isinf(d) || (d == 0 && std::signbit(d))) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &d, sizeof d);
            unsigned char bytes[8];
            for (int i = 0; i < 8; ++i)
                bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
            return Json { { "$float", toBase64(bytes, 8) } };
        }
        return d;
    }
    return value;
}

std::uint32_t u32(const Json &message, const char *key)
{
    const auto it = message.find(key);
    if (it == message.end() || !it->is_number())
        throw WireError(QStringLiteral("`%1` must be a number").arg(QLatin1String(key)));
    const double d = it->get<double>();
    // NaN fails every comparison, so it is rejected. For example, 3.0 gives 3, while -1, 2.5 and
    // 4294967296 throw.
    if (!(d >= 0 && d <= 4294967295.0 && d == std::floor(d)))
        throw WireError(
            QStringLiteral("`%1` must be an unsigned 32-bit integer").arg(QLatin1String(key)));
    return std::uint32_t(d);
}

QString string(const Json &message, const char *key)
{
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string())
        throw WireError(QStringLiteral("`%1` must be a string").arg(QLatin1String(key)));
    return toQString(it->get<Json::string_t>());
}

} // namespace zelko::devserver::SyncWire
