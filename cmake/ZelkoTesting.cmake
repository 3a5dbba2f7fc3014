# zelko_add_test(NAME LABEL label SOURCES a.cpp ... [LIBS lib ...])
# One GoogleTest executable, registered with ctest test by test, carrying one label.
include(GoogleTest)
function(zelko_add_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zelko_options ZelkoTestSupport GTest::gtest GTest::gmock ${ARG_LIBS})
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${ARG_LABEL}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)
endfunction()
