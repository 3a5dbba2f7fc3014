#pragma once

#include "BumpCore/jsontape.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <concepts>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zelko {

/// JSON as the backend delivers it; object keys keep their order.
using Json = nlohmann::ordered_json;

/// A value that does not decode as the record asked for. Decoding never crashes on bad input:
/// it throws this, naming where and why.
class DecodingError : public std::runtime_error {
public:
    enum class Kind {
        typeMismatch,  ///< present, but of another JSON type
        keyNotFound,   ///< a required key is missing
        valueNotFound, ///< a required key holds null
        dataCorrupted, ///< the right type, but not an allowed value (an unknown enumeration text)
    };
    DecodingError(Kind kind, QString path, QString detail);

    Kind kind() const { return m_kind; }
    /// Where decoding failed, e.g. "[3].state".
    QString path() const { return m_path; }
    /// What was wrong, without the path.
    QString detail() const { return m_detail; }

private:
    Kind m_kind;
    QString m_path;
    QString m_detail;
};

QString toQString(const Json::string_t &s);
Json::string_t toJsonString(const QString &s);

/// Decodes one value of type T from JSON. Specialised for the scalar types below, for
/// `std::vector`, `std::optional`, for enumerations, and for every record with a static
/// `T fromJson(const Json &)`.
///
/// Types whose decoder also reads a `JsonTape::Value` (a record with a `fromJson` for it too)
/// decode straight from a tape, with the same results and the same errors as from the tree.
template<typename T>
struct JsonDecoder {
    static T decode(const Json &json) { return T::fromJson(json); }
    static T decode(JsonTape::Value json)
        requires requires { T::fromJson(json); }
    {
        return T::fromJson(json);
    }
};

/// True when T decodes straight from a tape.
template<typename T>
concept TapeDecodable = requires(JsonTape::Value value) {
    { JsonDecoder<T>::decode(value) } -> std::same_as<T>;
};

template<>
struct JsonDecoder<QString> {
    static QString decode(const Json &json);
    static QString decode(JsonTape::Value json);
};
template<>
struct JsonDecoder<bool> {
    static bool decode(const Json &json);
    static bool decode(JsonTape::Value json);
};
template<>
struct JsonDecoder<double> {
    static double decode(const Json &json);
    static double decode(JsonTape::Value json);
};

/// Prefixes the path of a failure inside a nested value.
[[noreturn]] void rethrowNested(const DecodingError &error, const QString &prefix);

template<typename T>
struct JsonDecoder<std::vector<T>> {
    static std::vector<T> decode(const Json &json)
    {
        if (!json.is_array())
            throw DecodingError(DecodingError::Kind::typeMismatch, {},
                                QStringLiteral("expected a list"));
        std::vector<T> out;
        out.reserve(json.size());
        for (std::size_t i = 0; i < json.size(); ++i) {
            try {
                out.push_back(JsonDecoder<T>::decode(json[i]));
            } catch (const DecodingError &e) {
                rethrowNested(e, QStringLiteral("[%1]").arg(i));
            }
        }
        return out;
    }
    static std::vector<T> decode(JsonTape::Value json)
        requires TapeDecodable<T>
    {
        if (!json.is_array())
            throw DecodingError(DecodingError::Kind::typeMismatch, {},
                                QStringLiteral("expected a list"));
        std::vector<T> out;
        out.reserve(json.size());
        JsonTape::Value element = json.first();
        for (std::size_t i = 0; i < json.size(); ++i, element = element.after()) {
            try {
                out.push_back(JsonDecoder<T>::decode(element));
            } catch (const DecodingError &e) {
                rethrowNested(e, QStringLiteral("[%1]").arg(i));
            }
        }
        return out;
    }
};

/// A JSON null decodes as none; anything else must decode as T.
template<typename T>
struct JsonDecoder<std::optional<T>> {
    static std::optional<T> decode(const Json &json)
    {
        if (json.is_null())
            return std::nullopt;
        return JsonDecoder<T>::decode(json);
    }
    static std::optional<T> decode(JsonTape::Value json)
        requires TapeDecodable<T>
    {
        if (json.is_null())
            return std::nullopt;
        return JsonDecoder<T>::decode(json);
    }
};

template<typename T>
T decodeJson(const Json &json)
{
    return JsonDecoder<T>::decode(json);
}

/// Reads the fields of one JSON object by the records' rules: a required field must be
/// present, not null and of its type; an optional one may be absent or null; keys that are
/// not asked for are ignored. `Source` is the tree (`Json`) or a tape's `JsonTape::Value`.
template<typename Source>
class BasicJsonObjectReader {
public:
    /// Throws when `json` is not an object.
    explicit BasicJsonObjectReader(const Source &json);

    template<typename T>
    T required(const char *key) const
    {
        decltype(auto) value = lookup(key, true);
        try {
            return JsonDecoder<T>::decode(value);
        } catch (const DecodingError &e) {
            rethrowNested(e, QString::fromLatin1(key));
        }
    }

    template<typename T>
    std::optional<T> optional(const char *key) const
    {
        decltype(auto) value = lookup(key, false);
        if (value.is_null())
            return std::nullopt;
        try {
            return JsonDecoder<T>::decode(value);
        } catch (const DecodingError &e) {
            rethrowNested(e, QString::fromLatin1(key));
        }
    }

private:
    /// The tree is read in place; a tape's values are small handles.
    using Held = std::conditional_t<std::is_same_v<Source, Json>, const Json &, Source>;

    Held lookup(const char *key, bool required) const;
    Held m_json;
    /// Where the next lookup in a tape starts.
    mutable JsonTape::Value::Cursor m_cursor;
};

using JsonObjectReader = BasicJsonObjectReader<Json>;

template<>
BasicJsonObjectReader<Json>::BasicJsonObjectReader(const Json &json);
template<>
const Json &BasicJsonObjectReader<Json>::lookup(const char *key, bool required) const;
template<>
BasicJsonObjectReader<JsonTape::Value>::BasicJsonObjectReader(const JsonTape::Value &json);
template<>
JsonTape::Value BasicJsonObjectReader<JsonTape::Value>::lookup(const char *key,
                                                               bool required) const;

} // namespace zelko
