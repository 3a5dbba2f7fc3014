# Install-time part of the installation: what names the prefix the files are being installed
# under (a package's /usr, or a scratch prefix), which is only known now: the link on the
# PATH, the desktop entry, and the bundle's Info.json with the place of the settings file.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

file(MAKE_DIRECTORY "${root}/${ZELKO_BINDIR}")
file(RELATIVE_PATH target "${CMAKE_INSTALL_PREFIX}/${ZELKO_BINDIR}"
     "${CMAKE_INSTALL_PREFIX}/${ZELKO_BUNDLE_DIR}/zelko")
file(REMOVE "${root}/${ZELKO_BINDIR}/zelko")
file(CREATE_LINK "${target}" "${root}/${ZELKO_BINDIR}/zelko" SYMBOLIC)
message(STATUS "Installing: ${root}/${ZELKO_BINDIR}/zelko -> ${target}")

# Exec names the executable by its full path, bare unless it holds a character that the
# desktop-entry rules reserve: launchers that split the line at white space (xdg-open's
# generic mode) take a quoted path with its quotes. Quoted, a prefix with a space stays one
# argument.
set(exec "${CMAKE_INSTALL_PREFIX}/${ZELKO_BINDIR}/zelko")
set(quote FALSE)
foreach(c " " "\"" "'" "\\" ">" "<" "~" "|" "&" ";" "$" "*" "?" "#" "(" ")" "`")
  string(FIND "${exec}" "${c}" at)
  if(at GREATER -1)
    set(quote TRUE)
  endif()
endforeach()
if(quote)
  string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
  foreach(c "\"" "`" "$")
    string(REPLACE "${c}" "\\\\${c}" exec "${exec}")
  endforeach()
  set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" ZELKO_EXEC "${exec}")
set(entry "${root}/${ZELKO_DATADIR}/applications/com.quillmarsh.zelko.desktop")
configure_file("${ZELKO_DESKTOP_IN}" "${entry}" @ONLY)
message(STATUS "Installing: ${entry}")

# The settings file lies in the system's configuration folder, as GNU's rules place it for
# this prefix: /etc for /usr (the package's conffile), /etc/opt/… for /opt/…, else
# <prefix>/etc. Info.json names it by its full path.
if(CMAKE_INSTALL_PREFIX MATCHES "^/(usr/?)?$")
  set(sysconf "/etc")
elseif(CMAKE_INSTALL_PREFIX MATCHES "^/opt/")
  set(sysconf "/etc${CMAKE_INSTALL_PREFIX}")
else()
  set(sysconf "${CMAKE_INSTALL_PREFIX}/etc")
endif()
# (file(INSTALL) puts DESTDIR in front of an absolute destination itself.)
file(INSTALL "${ZELKO_SETTINGS}" DESTINATION "${sysconf}/zelko"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
get_filename_component(name "${ZELKO_SETTINGS}" NAME)
string(REPLACE "\\" "\\\\" ZELKO_CONFIG_FILE_JSON "${sysconf}/zelko/${name}")
string(REPLACE "\"" "\\\"" ZELKO_CONFIG_FILE_JSON "${ZELKO_CONFIG_FILE_JSON}")
set(info "${root}/${ZELKO_BUNDLE_DIR}/Info.json")
configure_file("${ZELKO_INFO_IN}" "${info}" @ONLY)
message(STATUS "Installing: ${info}")
