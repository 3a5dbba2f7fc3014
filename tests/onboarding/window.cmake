# The onboarding window: offscreen widget tests, and the same window under a real window
# manager on a virtual display.
zelko_add_test(onboarding_window_tests LABEL onboarding
  SOURCES windowmain.cpp windowtestsupport.h windowtestsupport.cpp
          onboardingtestsupport.h onboardingtestsupport.cpp window_test.cpp
  LIBS ZelkoOnboardingWindow Qt6::Test)
target_include_directories(onboarding_window_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
zelko_add_desktop_test(onboarding_window_desktop_tests LABEL onboarding
  SOURCES onboardingtestsupport.h onboardingtestsupport.cpp window_desktop_test.cpp
  LIBS ZelkoOnboardingWindow Qt6::Test)
target_include_directories(onboarding_window_desktop_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
