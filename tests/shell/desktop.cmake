# The built application under a real display (Xvfb with openbox), as a newcomer starts it:
# one ctest entry. It runs the `zelko` executable against the local backend, so it needs both.
if(TARGET zelko AND TARGET zelko-devserver)
  zelko_add_desktop_test(shell_desktop_tests LABEL shell TIMEOUT 240 KEYRING
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/desktop_newcomer_test.cpp
    LIBS Qt6::Core Qt6::Test)
  add_dependencies(shell_desktop_tests zelko zelko-devserver)
  target_compile_definitions(shell_desktop_tests PRIVATE
    ZELKO_EXECUTABLE="$<TARGET_FILE:zelko>" ZELKO_DEVSERVER="$<TARGET_FILE:zelko-devserver>")
endif()

# The installed layout, and the installed desktop entry as xdg-open uses it, checked by
# installing into scratch prefixes.
if(TARGET zelko)
  add_test(NAME shell_install
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install-check.sh ${CMAKE_BINARY_DIR})
  add_test(NAME shell_desktop_entry
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop-entry-check.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(shell_install shell_desktop_entry PROPERTIES LABELS shell)
  # The Debian package itself, made by cpack into a scratch folder.
  find_program(ZELKO_DPKG_DEB dpkg-deb)
  if(ZELKO_DPKG_DEB)
    add_test(NAME shell_package
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package-check.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(shell_package PROPERTIES LABELS shell)
  endif()
endif()
