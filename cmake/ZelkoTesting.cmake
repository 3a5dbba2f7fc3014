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
