#pragma once

#include "app/protocol/value.h"

#include <functional>
#include <string>

namespace zelko::test {

/// What `f` was refused with (the `ProtocolError`'s text), or "(accepted)".
inline std::string refusal(const std::function<void()> &f)
{
    try {
        f();
    } catch (const protocol::ProtocolError &e) {
        return e.what();
    }
    return "(accepted)";
}

} // namespace zelko::test
