#pragma once

#include <QLoggingCategory>

// The account layer's log ("zelko.account"): statuses and codes only. Session and identity
// tokens, passwords and request bodies never go to the log.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)
