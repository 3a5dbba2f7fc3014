# The `zelko` executable, its installation in the XDG layout and its Debian package.
#
# Installed layout (prefix /usr for the package):
#   lib/zelko/zelko, lib/zelko/Info.json   the bundle: the executable and its information list,
#                                          which names the settings file
#   bin/zelko -> ../lib/zelko/zelko        on the PATH
#   /etc/zelko/zelko.json                  the settings file: the deployment's addresses
#                                          (<prefix>/etc/zelko for other prefixes)
#   share/applications/com.quillmarsh.zelko.desktop   launcher and zelko: link handler
#   share/icons/hicolor/scalable/apps/com.quillmarsh.zelko.svg
#   share/doc/zelko/copyright
include(GNUInstallDirs)

add_executable(zelko ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(zelko PRIVATE ZelkoShell)
target_compile_definitions(zelko PRIVATE ZELKO_VERSION="${PROJECT_VERSION}")

set(ZELKO_BUNDLE_DIR lib/zelko)

# The deployment the installed application talks to, written into its settings file; by
# default the application's built-in addresses, read from appconfig.h so there is one source.
# A packager sets them with -DZELKO_CONVEX_URL=… and so on.
function(zelko_builtin_address var constant)
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/appconfig.h line REGEX "\\*${constant} = \"")
  if(NOT line MATCHES "\\*${constant} = \"([^\"]*)\"")
    message(FATAL_ERROR "appconfig.h has no ${constant}")
  endif()
  set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
foreach(setting "ZELKO_CONVEX_URL;defaultConvexURL;CONVEX_URL"
                "ZELKO_CONVEX_SITE_URL;defaultSiteURL;CONVEX_SITE_URL"
                "ZELKO_SITE_URL;defaultLandingSite;ZELKO_SITE_URL")
  list(GET setting 0 var)
  list(GET setting 1 constant)
  list(GET setting 2 key)
  zelko_builtin_address(builtin ${constant})
  set(${var} "${builtin}" CACHE STRING "${key} in the installed settings file")
  string(REPLACE "\\" "\\\\" json "${${var}}")
  string(REPLACE "\"" "\\\"" ${var}_JSON "${json}")
endforeach()
set(ZELKO_SETTINGS ${CMAKE_CURRENT_BINARY_DIR}/installed/zelko.json)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/data/zelko.json.in ${ZELKO_SETTINGS} @ONLY)

install(TARGETS zelko RUNTIME DESTINATION ${ZELKO_BUNDLE_DIR} COMPONENT zelko)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/data/com.quillmarsh.zelko.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT zelko)
# The link on the PATH, the desktop entry, Info.json and the settings file name the installed
# prefix, known at install time.
install(CODE "
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(ZELKO_BUNDLE_DIR \"${ZELKO_BUNDLE_DIR}\")
  set(ZELKO_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(ZELKO_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(ZELKO_DESKTOP_IN \"${CMAKE_CURRENT_SOURCE_DIR}/data/com.quillmarsh.zelko.desktop.in\")
  set(ZELKO_INFO_IN \"${CMAKE_CURRENT_SOURCE_DIR}/data/Info.json.in\")
  set(ZELKO_SETTINGS \"${ZELKO_SETTINGS}\")
  include(\"${CMAKE_CURRENT_SOURCE_DIR}/data/install-time.cmake\")
" COMPONENT zelko)

# cpack: a .deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelko)
set(CPACK_PACKAGE_VENDOR "Quillmarsh")
set(CPACK_PACKAGE_CONTACT "zelko maintainers <maintainers@quillmarsh.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "your people, in the notch: faces and presence of friends at the top of the screen")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
# Depends: what dpkg-shlibdeps derives from the executable, and nothing more. What is loaded at
# run time without a link comes with those libraries' own packages: the xcb platform and the
# JPEG image plugin with libqt6gui6, the OpenSSL TLS plugin with libqt6network6 (which depends
# on libssl3). The bump sounds are WAV resources played by QSoundEffect straight to the sound
# server through libpulse (linked by libqt6multimedia6), which loads no media plugin and so no
# GStreamer element; only QMediaPlayer would, for the theme's fallback sound, and the
# application plays that only when a built-in sound cannot be played.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Recommends: what a desktop session provides and the application uses without linking it. A
# Secret Service keeps the session: without one no sign-in succeeds, and onboarding says that
# a keyring is needed (gnome-keyring, or any other Secret Service); the colour emoji font draws
# the emoji of bubbles and onboarding (else blank boxes); xdg-open opens the landing site from
# the menu.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, fonts-noto-color-emoji, xdg-utils")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};zelko;/")

# The settings file is a conffile: dpkg keeps an administrator's edit across upgrades and
# reinstalls, and removes it only on purge.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles "/etc/zelko/zelko.json\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# usr/share/doc/zelko/copyright in Debian's machine-readable format, with the bundled font's
# licence taken from its own file.
file(READ ${CMAKE_SOURCE_DIR}/BumpUI/resources/fonts/OFL.txt ofl)
string(REPLACE "\r" "" ofl "${ofl}")
string(REGEX REPLACE "[ \t]+\n" "\n" ofl "${ofl}")
string(STRIP "${ofl}" ofl)
# Each line of a field's text starts with a space; an empty line is written " .".
string(REPLACE "\n" "\n " ofl " ${ofl}")
set(before "")
while(NOT before STREQUAL ofl)
  set(before "${ofl}")
  string(REPLACE "\n \n" "\n .\n" ofl "${ofl}")
endwhile()
set(ZELKO_OFL_TEXT "${ofl}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/data/copyright.in
               ${CMAKE_CURRENT_BINARY_DIR}/installed/copyright @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/installed/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zelko COMPONENT zelko)

include(CPack)
