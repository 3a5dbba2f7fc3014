#pragma once

#include <QLoggingCategory>

// The local backend's one logging category. Nothing secret (passwords, session or identity
// tokens, upload addresses) is ever written to it.
Q_DECLARE_LOGGING_CATEGORY(lcDevServer)
