/*
 * Defines the notch log category; warnings and above show by default.
 */
#include "app/notch/logging.h"

Q_LOGGING_CATEGORY(lcNotch, "zelko.notch", QtWarningMsg)
