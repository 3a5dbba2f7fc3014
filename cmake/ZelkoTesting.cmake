# zelko_add_test(NAME LABEL label SOURCES a.cpp ... [LIBS lib ...] [EXCLUDE gtest-filter])
# One GoogleTest executable, registered with ctest test by test, carrying one label. Cases
# matching EXCLUDE (e.g. "Suite.*:Other.*") are left for ctest entries of their own.
include(GoogleTest)
function(zelko_add_test name)
  cmake_parse_arguments(ARG "" "LABEL;EXCLUDE" "SOURCES;LIBS" ${ARGN})
  set(filter "")
  if(ARG_EXCLUDE)
    set(filter TEST_FILTER "-${ARG_EXCLUDE}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zelko_options ZelkoTestSupport GTest::gtest GTest::gmock ${ARG_LIBS})
  gtest_discover_tests(${name} ${filter}
    PROPERTIES LABELS "${ARG_LABEL}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)
endfunction()

# zelko_add_desktop_test(NAME LABEL label SOURCES a.cpp ... [LIBS lib ...] [TIMEOUT s] [KEYRING])
# A GoogleTest executable that needs real windows: one ctest entry that runs the whole program
# on a virtual display of its own with a real window manager (scripts/with-desktop), inside a
# session bus of its own. Screenshots and other artefacts go to $ZELKO_ARTIFACTS.
# KEYRING: the bus gets a throwaway Secret Service of its own (scripts/with-keyring). Without
# one, a keyring that the bus starts on demand finds the suite's keyring through the inherited
# runtime folder, hands itself over to it and never answers: each save waits out D-Bus's 25 s.
set(ZELKO_ARTIFACTS_DIR ${CMAKE_BINARY_DIR}/artifacts)
function(zelko_add_desktop_test name)
  cmake_parse_arguments(ARG "KEYRING" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(keyring)
  if(ARG_KEYRING)
    set(keyring ${PROJECT_SOURCE_DIR}/scripts/with-keyring)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zelko_options ZelkoTestSupport GTest::gtest GTest::gmock ${ARG_LIBS})
  add_test(NAME ${name}
    COMMAND dbus-run-session -- ${keyring} ${PROJECT_SOURCE_DIR}/scripts/with-desktop -- $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "ZELKO_ARTIFACTS=${ZELKO_ARTIFACTS_DIR};ZELKO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
