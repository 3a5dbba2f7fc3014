# Install-time part of the installation: the link on the PATH and the desktop entry, both of
# which name the prefix the files are being installed under (a package's /usr, or a scratch
# prefix), which is only known now.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

file(MAKE_DIRECTORY "${root}/${ZELKO_BINDIR}")
file(RELATIVE_PATH target "${CMAKE_INSTALL_PREFIX}/${ZELKO_BINDIR}"
     "${CMAKE_INSTALL_PREFIX}/${ZELKO_BUNDLE_DIR}/zelko")
file(REMOVE "${root}/${ZELKO_BINDIR}/zelko")
file(CREATE_LINK "${target}" "${root}/${ZELKO_BINDIR}/zelko" SYMBOLIC)
message(STATUS "Installing: ${root}/${ZELKO_BINDIR}/zelko -> ${target}")

# Exec names the executable by its full path, quoted by the desktop-entry rules (a prefix
# with a space stays one argument).
set(exec "${CMAKE_INSTALL_PREFIX}/${ZELKO_BINDIR}/zelko")
string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
foreach(c "\"" "`" "$")
  string(REPLACE "${c}" "\\\\${c}" exec "${exec}")
endforeach()
string(REPLACE "%" "%%" exec "${exec}")
set(ZELKO_EXEC "\"${exec}\"")
set(entry "${root}/${ZELKO_DATADIR}/applications/com.quillmarsh.zelko.desktop")
configure_file("${ZELKO_DESKTOP_IN}" "${entry}" @ONLY)
message(STATUS "Installing: ${entry}")
