/*
 * Defines the shared category, logging info and above unless configured otherwise.
 */
#include "devserver/logging.h"

Q_LOGGING_CATEGORY(lcDevServer, "zelko.devserver", QtInfoMsg)
