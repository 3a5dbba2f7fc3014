#pragma once

#include "BumpCore/json.h"

#include <string_view>
#include <vector>

namespace zelko::protocol {

/// Reads one JSON text (RFC 8259) into `Json`, for frames on the receive path.
///
/// Strict: UTF-8 is validated, only the standard escapes are allowed, nothing but white space
/// may follow the value, and nesting deeper than `maxJsonDepth` is refused. Integers that fit
/// 64 bits become JSON integers (unsigned when not negative), other numbers floats; a key
/// that repeats keeps its last value. Throws `ProtocolError` for anything else.
///
/// It builds the same values as nlohmann's parser, several times faster: strings are copied
/// in runs instead of byte by byte, and arrays and objects are allocated once at their final
/// size.
Json readJson(std::string_view text);

/// A value read into a tape instead of a tree.
struct SkimmedValue {
    JsonTape tape;
    /// True when the value's plain form (value.h) is the tape as it stands: no object key
    /// starts with '$' and it nests no deeper than `maxValueDepth`. Otherwise the caller must
    /// decode it the exact way, `decodeValue(readJson(tape.text()))`.
    bool plain = true;
};

/// As `readJson`, checking the same, but the "value" of each object in the top-level object's
/// "modifications" list (a query result in a transition) is read into a tape in `skimmed`:
/// the tree holds in its place a binary value (which no JSON text yields) whose subtype is its
/// index there.
Json readJson(std::string_view text, std::vector<SkimmedValue> &skimmed);

/// How deep arrays and objects may nest in a frame.
inline constexpr int maxJsonDepth = 128;

} // namespace zelko::protocol
