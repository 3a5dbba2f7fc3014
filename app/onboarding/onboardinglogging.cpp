/*
 * Defines lcOnboarding; below warnings, nothing shows unless logging rules enable it.
 */
#include "app/onboarding/onboardinglogging.h"

namespace zelko {

Q_LOGGING_CATEGORY(lcOnboarding, "zelko.onboarding", QtWarningMsg)

} // namespace zelko
