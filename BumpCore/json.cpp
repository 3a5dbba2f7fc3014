/*
 * Implements the decoding error, the scalar decoders and the object readers for both the tree and
 * tape sources. Each decoder checks the JSON type first and throws a DecodingError with an empty
 * path. The vector decoder and the object readers catch that error and pass it to rethrowNested,
 * which adds the index or key, so a failure deep inside a record ends up with its full path. The
 * object readers' lookup tells an absent key from a null one, so required and optional fields
 * share one search.
 */
#include "BumpCore/json.h"

#include <string_view>

namespace zelko {

// The message joins path and detail with ": ". With an empty path it is the detail alone, so a
// top-level mismatch reads "expected a list".
DecodingError::DecodingError(Kind kind, QString path, QString detail)
    : std::runtime_error(
        (path.isEmpty() ? detail : path + QStringLiteral(": ") + detail).toStdString()),
      m_kind(kind), m_path(std::move(path)), m_detail(std::move(detail))
{
}

QString toQString(const Json::string_t &s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

Json::string_t toJsonString(const QString &s)
{
    return s.toStdString();
}

// For example, key "items" over inner path "[2]" gives "items[2]", and prefix "[3]" over "state"
// gives "[3].state". An empty inner path leaves only the prefix.
void rethrowNested(const DecodingError &error, const QString &prefix)
{
    QString path = prefix;
    if (!error.path().isEmpty()) {
        if (!error.path().startsWith(QLatin1Char('[')))
            path += QLatin1Char('.');
        path += error.path();
    }
    throw DecodingError(error.kind(), path, error.detail());
}

QString JsonDecoder<QString>::decode(const Json &json)
{
    if (!json.is_string())
        throw DecodingError(DecodingError::Kind::typeMismatch, {}, QStringLiteral("expected a text"));
    return toQString(json.get_ref<const Json::string_t &>());
}

QString JsonDecoder<QString>::decode(JsonTape::Value json)
{
    if (!json.is_string())
        throw DecodingError(DecodingError::Kind::typeMismatch, {}, QStringLiteral("expected a text"));
    return json.string();
}

bool JsonDecoder<bool>::decode(const Json &json)
{
    if (!json.is_boolean())
        throw DecodingError(DecodingError::Kind::typeMismatch, {}, QStringLiteral("expected a Boolean"));
    return json.get<bool>();
}

bool JsonDecoder<bool>::decode(JsonTape::Value json)
{
    if (!json.is_boolean())
        throw DecodingError(DecodingError::Kind::typeMismatch, {}, QStringLiteral("expected a Boolean"));
    return json.boolean();
}

double JsonDecoder<double>::decode(const Json &json)
{
    if (!json.is_number())
        throw DecodingError(DecodingError::Kind::typeMismatch, {}, QStringLiteral("expected a number"));
    return json.get<double>();
}

double JsonDecoder<double>::decode(JsonTape::Value json)
{
    if (!json.is_number())
        throw DecodingError(DecodingError::Kind::typeMismatch, {}, QStringLiteral("expected a number"));
    return json.number();
}

namespace {

[[noreturn]] void notAnObject()
{
    throw DecodingError(DecodingError::Kind::typeMismatch, {}, QStringLiteral("expected an object"));
}

[[noreturn]] void missing(const char *key)
{
    throw DecodingError(DecodingError::Kind::keyNotFound, QString::fromLatin1(key),
                        QStringLiteral("missing"));
}

[[noreturn]] void null(const char *key)
{
    throw DecodingError(DecodingError::Kind::valueNotFound, QString::fromLatin1(key),
                        QStringLiteral("null"));
}

} // namespace

template<>
BasicJsonObjectReader<Json>::BasicJsonObjectReader(const Json &json) : m_json(json)
{
    if (!json.is_object())
        notAnObject();
}

template<>
BasicJsonObjectReader<JsonTape::Value>::BasicJsonObjectReader(const JsonTape::Value &json)
    : m_json(json)
{
    if (!json.is_object())
        notAnObject();
}

template<>
JsonTape::Value BasicJsonObjectReader<JsonTape::Value>::lookup(const char *key,
                                                               bool required) const
{
    // Returned for an absent key that is not required. Being static, the handle to its root stays
    // valid after the call returns.
    static const JsonTape nullTape(std::string(), {JsonTape::Node{}});
    // The search starts at m_cursor and leaves it after the match, so fields read in the object's
    // own order are each found at the first key tried.
    const auto found = m_json.find(key, &m_cursor);
    if (!found) {
        if (required)
            missing(key);
        return nullTape.root();
    }
    if (required && found->is_null())
        null(key);
    return *found;
}

template<>
const Json &BasicJsonObjectReader<Json>::lookup(const char *key, bool required) const
{
    // A default Json is null, so optional() reports an absent key as none. The static outlives the
    // returned reference.
    static const Json nullValue;
    // Lengths are compared before any byte, and the key's length is taken once: a record's
    // keys mostly differ in length, so most members are passed over without reading them.
    const std::string_view wanted(key);
    const Json *found = nullptr;
    for (const auto &[name, value] : m_json.get_ref<const Json::object_t &>()) {
        if (std::string_view(name) == wanted) {
            found = &value;
            break;
        }
    }
    if (!found) {
        if (required)
            missing(key);
        return nullValue;
    }
    if (required && found->is_null())
        null(key);
    return *found;
}

} // namespace zelko
