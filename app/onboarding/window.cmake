# The onboarding window: its controller, the view frame, the controls and the step screens.
# Included by this folder's CMakeLists.txt after the model library.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
add_library(ZelkoOnboardingWindow STATIC
  ${CMAKE_CURRENT_LIST_DIR}/onboardingstyle.cpp ${CMAKE_CURRENT_LIST_DIR}/onboardingstyle.h
  ${CMAKE_CURRENT_LIST_DIR}/primarybutton.cpp ${CMAKE_CURRENT_LIST_DIR}/primarybutton.h
  ${CMAKE_CURRENT_LIST_DIR}/textbutton.cpp ${CMAKE_CURRENT_LIST_DIR}/textbutton.h
  ${CMAKE_CURRENT_LIST_DIR}/symbolbutton.cpp ${CMAKE_CURRENT_LIST_DIR}/symbolbutton.h
  ${CMAKE_CURRENT_LIST_DIR}/errorcapsule.cpp ${CMAKE_CURRENT_LIST_DIR}/errorcapsule.h
  ${CMAKE_CURRENT_LIST_DIR}/onboardingfield.cpp ${CMAKE_CURRENT_LIST_DIR}/onboardingfield.h
  ${CMAKE_CURRENT_LIST_DIR}/photocircle.cpp ${CMAKE_CURRENT_LIST_DIR}/photocircle.h
  ${CMAKE_CURRENT_LIST_DIR}/stepscreen.cpp ${CMAKE_CURRENT_LIST_DIR}/stepscreen.h
  ${CMAKE_CURRENT_LIST_DIR}/onboardingview.cpp ${CMAKE_CURRENT_LIST_DIR}/onboardingview.h
  ${CMAKE_CURRENT_LIST_DIR}/onboardingwindow.cpp ${CMAKE_CURRENT_LIST_DIR}/onboardingwindow.h
  ${CMAKE_CURRENT_LIST_DIR}/onboardingwindowcontroller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/onboardingwindowcontroller.h)
set_target_properties(ZelkoOnboardingWindow PROPERTIES AUTOMOC ON)
target_link_libraries(ZelkoOnboardingWindow PUBLIC zelko_options ZelkoOnboarding BumpUI Qt6::Widgets)

# Every onboarding step rendered to PNG for people to look at: scripts/preview.
add_executable(zelko-onboarding-preview ${CMAKE_CURRENT_LIST_DIR}/preview/main.cpp)
set_target_properties(zelko-onboarding-preview PROPERTIES AUTOMOC ON)
target_link_libraries(zelko-onboarding-preview PRIVATE zelko_options ZelkoOnboardingWindow)
