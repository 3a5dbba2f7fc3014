/*
 * Checks that the shell's logging category has debug output off when no filter rules are set.
 */
#include "app/shell/logging.h"

#include <gtest/gtest.h>

TEST(ShellLogging, QuietByDefault)
{
    EXPECT_FALSE(lcShell().isDebugEnabled());
}
