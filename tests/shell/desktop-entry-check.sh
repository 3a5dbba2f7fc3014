#!/usr/bin/env bash
# The installed desktop entry as a desktop without a desktop environment uses it: installs into
# a plain scratch prefix, checks the entry with desktop-file-validate, puts a stub in place of
# the executable that records its arguments, and opens a zelko: link with xdg-open in its
# generic mode (no desktop detected) on throwaway XDG folders and home. The stub must receive
# the link.
#   desktop-entry-check.sh BUILD_DIR
set -euo pipefail
build=$1
# Under /tmp: xdg-open's generic mode cannot start a path that needs quoting.
work="$(mktemp -d /tmp/zelko-entry.XXXXXX)"
trap 'rm -rf "$work"' EXIT
prefix="$work/usr"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "desktop-entry-check: $*" >&2; exit 1; }
entry="$prefix/share/applications/com.quillmarsh.zelko.desktop"
desktop-file-validate "$entry" || fail "the desktop entry is not valid"

cat >"$prefix/lib/zelko/zelko" <<STUB
#!/bin/sh
printf '%s\n' "\$@" >"$work/opened"
STUB
chmod 755 "$prefix/lib/zelko/zelko"
# What the package manager's trigger does for an installed entry: the MIME cache that maps
# x-scheme-handler/zelko to it.
update-desktop-database "$prefix/share/applications"

mkdir -p "$work/home" "$work/config" "$work/none"
link='zelko://invite/ABCD-EFGH'
status=0
env -i PATH=/usr/bin:/bin HOME="$work/home" \
  XDG_DATA_HOME="$prefix/share" XDG_DATA_DIRS="$work/none" \
  XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/none" \
  DISPLAY=":zelko-no-display" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/none/bus" BROWSER=false \
  xdg-open "$link" >"$work/xdg-open.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "xdg-open failed ($status): $(cat "$work/xdg-open.out")"
[ "$(cat "$work/opened" 2>/dev/null)" = "$link" ] || fail "the entry's command did not get the link: $(cat "$work/opened" 2>/dev/null)"
echo "desktop-entry-check: xdg-open hands $link to $(grep ^Exec= "$entry")"
