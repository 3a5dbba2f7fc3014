#pragma once

#include "BumpCore/json.h"

#include <optional>

namespace zelko {

/// One JSON value held as a tree, or as a tape whose tree is built only when first asked
/// for. A query result that the next one replaces before anyone reads it as a tree is never
/// built as one, and a typed consumer decodes its records straight from the tape.
///
/// Not thread-safe: the tree is built lazily inside a const object.
class JsonDocument {
public:
    /// JSON null.
    JsonDocument() = default;
    JsonDocument(Json tree) : m_tree(std::move(tree)) { }
    explicit JsonDocument(JsonTape tape) : m_tape(std::move(tape)) { }

    /// The tree; built from the tape on the first call.
    const Json &json() const;
    /// The tape, when the value came as one.
    const JsonTape *tape() const { return m_tape ? &*m_tape : nullptr; }

    /// The same JSON value.
    bool operator==(const JsonDocument &other) const { return json() == other.json(); }

private:
    std::optional<JsonTape> m_tape;
    mutable std::optional<Json> m_tree;
};

/// Decodes `T` from the document: from its tape when it has one and T can read it, else from
/// the tree. Both give the same value and the same `DecodingError`.
template<typename T> T decodeJson(const JsonDocument &document)
{
    if constexpr (TapeDecodable<T>) {
        if (const JsonTape *tape = document.tape())
            return JsonDecoder<T>::decode(tape->root());
    }
    return decodeJson<T>(document.json());
}

} // namespace zelko
