#pragma once

#include <QLoggingCategory>

namespace zelko {

/// Onboarding's log: statuses and outcomes only, never what the user typed.
Q_DECLARE_LOGGING_CATEGORY(lcOnboarding)

} // namespace zelko
