/*
 * Defines the account log category; messages below info level are off by default.
 */
#include "BumpCore/accountlogging.h"

Q_LOGGING_CATEGORY(lcAccount, "zelko.account", QtInfoMsg)
