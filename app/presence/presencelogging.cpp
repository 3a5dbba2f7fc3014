/*
 * Defines the presence logging category, with debug output off by default.
 */
#include "app/presence/presencelogging.h"

namespace zelko {

Q_LOGGING_CATEGORY(lcPresenceEngine, "zelko.presence.local", QtInfoMsg)

} // namespace zelko
