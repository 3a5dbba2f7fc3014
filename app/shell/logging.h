#pragma once

#include <QLoggingCategory>

// The application shell's log: start-up, lifecycle and routing. Statuses only, never tokens.
Q_DECLARE_LOGGING_CATEGORY(lcShell)
