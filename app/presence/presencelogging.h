#pragma once

#include <QLoggingCategory>

namespace zelko {

/// The local presence engine, its probes and observers. Quiet by default.
Q_DECLARE_LOGGING_CATEGORY(lcPresenceEngine)

} // namespace zelko
