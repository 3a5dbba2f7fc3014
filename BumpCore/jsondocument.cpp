/*
 * Builds the tree from the tape once and caches it for later calls.
 */
#include "BumpCore/jsondocument.h"

namespace zelko {

const Json &JsonDocument::json() const
{
    if (!m_tree)
        m_tree = m_tape ? m_tape->toJson() : Json();
    return *m_tree;
}

} // namespace zelko
