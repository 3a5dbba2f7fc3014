#pragma once

#include <QLoggingCategory>

// The backend connection's log. Tokens never go into it.
Q_DECLARE_LOGGING_CATEGORY(lcRealtime)
