/*
 * Converts backend values between the program's plain JSON form and the wire form, and supplies
 * the strict base64 and little-endian helpers that both directions share. Encoding walks the value
 * recursively, returning ordinary leaves unchanged and replacing integers, byte strings and floats
 * that JSON cannot spell with single-key objects whose base64 payload holds the raw bytes.
 * Decoding walks the wire value in place, turns every plain number into a float and replaces those
 * single-key objects with the values they carry. Both walks count nesting and throw ProtocolError
 * past maxValueDepth, and every format error surfaces as ProtocolError.
 */
#include "app/protocol/value.h"

#include <QLocale>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace zelko::protocol {

// The text is converted to std::string for the base class, and text() turns what() back into a
// QString with fromStdString.
ProtocolError::ProtocolError(const QString &text) : std::runtime_error(text.toStdString()) { }

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its six-bit value in alphabet, or to -1 for bytes outside it. The table is
// built at compile time, so base64Decode looks up each character in one step.
constexpr std::array<int, 256> decodingTable()
{
    std::array<int, 256> table {};
    for (auto &entry : table)
        entry = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}
constexpr auto decoding = decodingTable();

// Byte i holds bits 8i to 8i+7, so the value 1 becomes a 1 followed by seven zero bytes.
std::array<std::uint8_t, 8> littleEndian(std::uint64_t value)
{
    std::array<std::uint8_t, 8> bytes {};
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

// Reads only the first eight bytes, so every caller checks that the size is exactly eight before
// calling.
std::uint64_t fromLittleEndian(const std::string &bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= std::uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

Json specialObject(const char *key, const std::uint8_t *data, std::size_t size)
{
    Json object = Json::object();
    object[key] = base64Encode(data, size);
    return object;
}

// These are the floats a JSON number cannot carry. Negative zero compares equal to 0.0, so its
// sign bit must be tested separately.
bool isSpecialFloat(double d)
{
    return std::isnan(d) || std::isinf(d) || (d == 0.0 && std::signbit(d));
}

// The top-level value is at depth 0, so a value nested 65 levels deep throws.
Json encode(const Json &value, int depth)
{
    if (depth > maxValueDepth)
        throw ProtocolError(std::string("value nested too deeply"));
    switch (value.type()) {
    case Json::value_t::number_float: {
        const double d = value.get<double>();
        if (!isSpecialFloat(d))
            return value;
        // memcpy copies the float's bit pattern into an integer without breaking the aliasing
        // rules.
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        const auto bytes = littleEndian(bits);
        return specialObject("$float", bytes.data(), bytes.size());
    }
    // An unsigned value above the signed maximum is refused. Smaller ones fall through, so 5u and
    // 5 encode identically.
    case Json::value_t::number_unsigned:
        if (value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            throw ProtocolError(std::string("integer out of the signed 64-bit range"));
        [[fallthrough]];
    case Json::value_t::number_integer: {
        // Negative integers go through two's complement, so -1 becomes eight 0xff bytes, and
        // decoding's cast back restores -1.
        const auto bytes = littleEndian(static_cast<std::uint64_t>(value.get<std::int64_t>()));
        return specialObject("$integer", bytes.data(), bytes.size());
    }
    case Json::value_t::binary: {
        const auto &bytes = value.get_binary();
        return specialObject("$bytes", bytes.data(), bytes.size());
    }
    case Json::value_t::array: {
        Json out = Json::array();
        for (const auto &element : value)
            out.push_back(encode(element, depth + 1));
        return out;
    }
    case Json::value_t::object: {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = encode(it.value(), depth + 1);
        return out;
    }
    case Json::value_t::discarded:
        throw ProtocolError(std::string("not a value"));
    // Null, booleans and strings are the same in both forms.
    default:
        return value;
    }
}

// A non-string payload and malformed base64 both throw the same "<key> must hold base64 text"
// message.
std::string decodeSpecialBytes(const Json &payload, const char *key)
{
    std::string bytes;
    if (!payload.is_string() || !base64Decode(payload.get_ref<const std::string &>(), bytes))
        throw ProtocolError(std::string(key) + " must hold base64 text");
    return bytes;
}

void decodeInPlace(Json &value, int depth)
{
    if (depth > maxValueDepth)
        throw ProtocolError(std::string("value nested too deeply"));
    switch (value.type()) {
    // The wire carries every number as a float, so an integer-looking 3 becomes the float 3.0.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        value = value.get<double>();
        return;
    case Json::value_t::array:
        for (auto &element : value)
            decodeInPlace(element, depth + 1);
        return;
    case Json::value_t::object:
        break;
    // A binary value cannot arrive from text JSON, so one here means the input was not a wire
    // value.
    case Json::value_t::binary:
    case Json::value_t::discarded:
        throw ProtocolError(std::string("not a value"));
    default:
        return;
    }

    // Only a single-key object whose key starts with '$' is examined. An object with an unknown
    // '$' key, or with several keys, falls through and has its members decoded one by one.
    if (value.size() == 1) {
        const std::string &key = value.begin().key();
        if (!key.empty() && key[0] == '$') {
            const Json &payload = value.begin().value();
            if (key == "$integer") {
                const std::string bytes = decodeSpecialBytes(payload, "$integer");
                if (bytes.size() != 8)
                    throw ProtocolError(std::string("Int64 must be exactly eight bytes"));
                value = static_cast<std::int64_t>(fromLittleEndian(bytes));
                return;
            }
            if (key == "$float") {
                const std::string bytes = decodeSpecialBytes(payload, "$float");
                if (bytes.size() != 8)
                    throw ProtocolError(std::string("Float64 must be exactly eight bytes"));
                const std::uint64_t bits = fromLittleEndian(bytes);
                double d;
                std::memcpy(&d, &bits, sizeof d);
                // Refusing an ordinary float here gives each float only one wire spelling: 1.5
                // must arrive as a number, never as "$float".
                if (!isSpecialFloat(d))
                    throw ProtocolError(
                        QStringLiteral("Float64 %1 should be encoded as a number")
                            .arg(QString::number(d, 'g', QLocale::FloatingPointShortest)));
                value = d;
                return;
            }
            if (key == "$bytes") {
                const std::string bytes = decodeSpecialBytes(payload, "$bytes");
                value = Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
                return;
            }
            if (key == "$set" || key == "$map")
                throw ProtocolError(key + " is no longer a supported value type");
        }
    }
    // Reached only for objects that are not special; each member is decoded in place one level
    // deeper.
    for (auto it = value.begin(); it != value.end(); ++it)
        decodeInPlace(it.value(), depth + 1);
}

} // namespace

Json encodeValue(const Json &value)
{
    return encode(value, 0);
}

// Takes the value by value so it can be rewritten in place and returned.
Json decodeValue(Json wire)
{
    decodeInPlace(wire, 0);
    return wire;
}

std::string encodeU64(std::uint64_t value)
{
    const auto bytes = littleEndian(value);
    return base64Encode(bytes.data(), bytes.size());
}

std::uint64_t decodeU64(std::string_view text)
{
    std::string bytes;
    if (!base64Decode(text, bytes) || bytes.size() != 8)
        throw ProtocolError(std::string("u64 must be 8 bytes"));
    return fromLittleEndian(bytes);
}

Timestamp decodeTimestamp(std::string_view text)
{
    const std::uint64_t value = decodeU64(text);
    // Timestamps share the signed range with integers, so a value with the top bit set is refused
    // even though it fits in the u64.
    if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        throw ProtocolError("ts " + std::to_string(value) + " too large");
    return value;
}

std::string base64Encode(const std::uint8_t *data, std::size_t size)
{
    std::string out;
    // Four characters per started group of three bytes: 4 bytes reserve (4+2)/3*4 = 8 characters.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t n
            = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    // One leftover byte gives two characters plus "==". Two leftover bytes give three characters
    // plus "=".
    if (const std::size_t rest = size - i) {
        std::uint32_t n = std::uint32_t(data[i]) << 16;
        if (rest == 2)
            n |= std::uint32_t(data[i + 1]) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool base64Decode(std::string_view text, std::string &out)
{
    out.clear();
    // Padding is required, so any length that is not a multiple of four is malformed.
    if (text.size() % 4 != 0)
        return false;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + j];
            // '=' is accepted only in the last group and only in its third or fourth position.
            // Padding counts as zero bits.
            if (c == '=' && last && j >= 2) {
                values[j] = 0;
                ++padding;
                continue;
            }
            // A data character after '=' is refused, so a group such as "AB=C" fails.
            if (padding > 0) // data after padding
                return false;
            values[j] = decoding[static_cast<unsigned char>(c)];
            if (values[j] < 0)
                return false;
        }
        const std::uint32_t n = (std::uint32_t(values[0]) << 18) | (std::uint32_t(values[1]) << 12)
            | (std::uint32_t(values[2]) << 6) | std::uint32_t(values[3]);
        // Each group yields three bytes minus one per '=': one '=' leaves two bytes, and two leave
        // one.
        out += static_cast<char>((n >> 16) & 0xff);
        if (padding < 2)
            out += static_cast<char>((n >> 8) & 0xff);
        if (padding < 1)
            out += static_cast<char>(n & 0xff);
    }
    return true;
}

} // namespace zelko::protocol
