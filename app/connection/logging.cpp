/*
 * Defines the real-time log category; info messages and above show by default.
 */
#include "app/connection/logging.h"

Q_LOGGING_CATEGORY(lcRealtime, "zelko.realtime", QtInfoMsg)
