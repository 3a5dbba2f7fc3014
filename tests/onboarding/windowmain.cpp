// The onboarding window tests' entry point: a QApplication (widgets need one) whose animations
// move only when a test steps them.
#include "windowtestsupport.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Test discovery runs the program without ctest's environment: draw offscreen there too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    zelko::Tokens::Motion::setReduceMotionSource([] { return false; });
    zelko::test::animationDriver().install();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
