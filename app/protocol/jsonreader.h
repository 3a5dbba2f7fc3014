#pragma once

#include "BumpCore/json.h"

#include <string_view>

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

/// How deep arrays and objects may nest in a frame.
inline constexpr int maxJsonDepth = 128;

} // namespace zelko::protocol
