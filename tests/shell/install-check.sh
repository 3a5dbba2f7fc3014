#!/usr/bin/env bash
# Installs the application into a scratch prefix (with a space in its path) and checks the
# layout: the bundle (executable and Info.json), the link on the PATH, the desktop entry that
# opens zelko: links and names the installed executable, and the icon.
#   install-check.sh BUILD_DIR
set -euo pipefail
build=$1
prefix="$(mktemp -d)/usr local"
trap 'rm -rf "$(dirname "$prefix")"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install-check: $*" >&2; exit 1; }
[ -x "$prefix/lib/zelko/zelko" ] || fail "no executable in the bundle"
grep -q '"CFBundleShortVersionString"' "$prefix/lib/zelko/Info.json" || fail "no version in Info.json"
[ "$(readlink "$prefix/bin/zelko")" = "../lib/zelko/zelko" ] || fail "bin/zelko is not the bundle's"
[ "$(readlink -f "$prefix/bin/zelko")" = "$(readlink -f "$prefix/lib/zelko/zelko")" ] || fail "bin/zelko dangles"
entry="$prefix/share/applications/com.quillmarsh.zelko.desktop"
[ -f "$entry" ] || fail "no desktop entry"
grep -qx 'MimeType=x-scheme-handler/zelko;' "$entry" || fail "the entry does not handle zelko: links"
grep -qxF "Exec=\"$prefix/bin/zelko\" %u" "$entry" || fail "the entry does not start the installed executable: $(grep ^Exec= "$entry")"
grep -qx 'Icon=com.quillmarsh.zelko' "$entry" || fail "the entry names another icon"
[ -f "$prefix/share/icons/hicolor/scalable/apps/com.quillmarsh.zelko.svg" ] || fail "no icon"
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$entry" || fail "the desktop entry is not valid"
fi
echo "install-check: layout under '$prefix' is right"
