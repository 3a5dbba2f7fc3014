/*
 * Defines the shell's log category; its debug messages are off by default.
 */
#include "app/shell/logging.h"

Q_LOGGING_CATEGORY(lcShell, "zelko.shell", QtInfoMsg)
