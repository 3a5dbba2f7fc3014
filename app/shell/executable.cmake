# The `zelko` executable, its installation in the XDG layout and its Debian package.
#
# Installed layout (prefix /usr for the package):
#   lib/zelko/zelko, lib/zelko/Info.json   the bundle: the executable and its information list
#   bin/zelko -> ../lib/zelko/zelko        on the PATH
#   share/applications/com.quillmarsh.zelko.desktop   launcher and zelko: link handler
#   share/icons/hicolor/scalable/apps/com.quillmarsh.zelko.svg
include(GNUInstallDirs)

add_executable(zelko ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(zelko PRIVATE ZelkoShell)
target_compile_definitions(zelko PRIVATE ZELKO_VERSION="${PROJECT_VERSION}")

set(ZELKO_BUNDLE_DIR lib/zelko)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/data/Info.json.in
               ${CMAKE_CURRENT_BINARY_DIR}/installed/Info.json @ONLY)

install(TARGETS zelko RUNTIME DESTINATION ${ZELKO_BUNDLE_DIR} COMPONENT zelko)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/installed/Info.json
        DESTINATION ${ZELKO_BUNDLE_DIR} COMPONENT zelko)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/data/com.quillmarsh.zelko.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT zelko)
# The link on the PATH and the desktop entry name the installed prefix, known at install time.
install(CODE "
  set(ZELKO_BUNDLE_DIR \"${ZELKO_BUNDLE_DIR}\")
  set(ZELKO_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(ZELKO_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(ZELKO_DESKTOP_IN \"${CMAKE_CURRENT_SOURCE_DIR}/data/com.quillmarsh.zelko.desktop.in\")
  include(\"${CMAKE_CURRENT_SOURCE_DIR}/data/install-links.cmake\")
" COMPONENT zelko)

# cpack: a .deb whose library dependencies dpkg-shlibdeps derives from the executable, plus
# what is loaded at run time and no linker sees.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelko)
set(CPACK_PACKAGE_VENDOR "Quillmarsh")
set(CPACK_PACKAGE_CONTACT "zelko maintainers <maintainers@quillmarsh.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "your people, in the notch: faces and presence of friends at the top of the screen")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The bump sounds are AAC: GStreamer's MP4 demuxer (good) and AAC decoder (libav) play them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav, fonts-noto-color-emoji")
# The session is kept by a Secret Service (without one, every start asks to sign in); the
# fallback sound comes from the freedesktop sound theme.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, sound-theme-freedesktop, gstreamer1.0-pulseaudio")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};zelko;/")
include(CPack)
