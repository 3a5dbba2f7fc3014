#!/usr/bin/env bash
# Installs the application into a scratch prefix (with a space in its path) and checks the
# layout: the bundle (executable and Info.json naming the settings file), the settings file
# with the deployment's addresses, the link on the PATH, the desktop entry that opens zelko:
# links and names the installed executable (quoted, for the space), the icon and the copyright
# file; then that the installed application refuses a settings file it cannot use (a bad
# CONVEX_URL, a link to nothing, one address of two), saying where and why.
#   install-check.sh BUILD_DIR
set -euo pipefail
build=$1
work="$(mktemp -d)"
prefix="$work/usr local"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install-check: $*" >&2; exit 1; }
[ -x "$prefix/lib/zelko/zelko" ] || fail "no executable in the bundle"
info="$prefix/lib/zelko/Info.json"
settings="$prefix/etc/zelko/zelko.json"
grep -q '"CFBundleShortVersionString"' "$info" || fail "no version in Info.json"
grep -qF "\"ZELKO_CONFIG_FILE\": \"$settings\"" "$info" || fail "Info.json does not name $settings: $(cat "$info")"
for key in CONVEX_URL CONVEX_SITE_URL ZELKO_SITE_URL; do
  grep -q "\"$key\": \"https://" "$settings" || fail "the settings file has no $key"
done
[ "$(readlink "$prefix/bin/zelko")" = "../lib/zelko/zelko" ] || fail "bin/zelko is not the bundle's"
[ "$(readlink -f "$prefix/bin/zelko")" = "$(readlink -f "$prefix/lib/zelko/zelko")" ] || fail "bin/zelko dangles"
entry="$prefix/share/applications/com.quillmarsh.zelko.desktop"
[ -f "$entry" ] || fail "no desktop entry"
grep -qx 'MimeType=x-scheme-handler/zelko;' "$entry" || fail "the entry does not handle zelko: links"
grep -qxF "Exec=\"$prefix/bin/zelko\" %u" "$entry" || fail "the entry does not start the installed executable: $(grep ^Exec= "$entry")"
grep -qx 'Icon=com.quillmarsh.zelko' "$entry" || fail "the entry names another icon"
desktop-file-validate "$entry" || fail "the desktop entry is not valid"
[ -f "$prefix/share/icons/hicolor/scalable/apps/com.quillmarsh.zelko.svg" ] || fail "no icon"
grep -qx 'License: OFL-1.1' "$prefix/share/doc/zelko/copyright" || fail "no copyright file naming the font's licence"

# A settings file the administrator got wrong stops the start with a message that says where
# and why, and the application ends before it shows anything.
mkdir -m 700 "$work/runtime"
installed="$(cat "$settings")"
refused() { # what, expected message
  local status=0
  HOME="$work" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen \
    "$prefix/bin/zelko" >"$work/out" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$1 ended the start with status $status: $(cat "$work/out")"
  grep -qxF "zelko: cannot start: $2" "$work/out" ||
    fail "the refusal of $1 does not say where and why: $(cat "$work/out")"
}
sed -i 's|"CONVEX_URL": "[^"]*"|"CONVEX_URL": "ftp://files.test"|' "$settings"
refused "a bad CONVEX_URL" \
  "CONVEX_URL \"ftp://files.test\" in $settings: it must begin with https:// or http://"
# An administrator's link to a file on a mount that is not there yet.
rm "$settings"
ln -s /nowhere/zelko.json "$settings"
refused "a link to nothing" \
  "the settings file $settings is a link to /nowhere/zelko.json, where there is nothing"
rm "$settings"
printf '{"CONVEX_URL": "http://127.0.0.1:8187"}\n' >"$settings"
chmod 644 "$settings"
refused "one address of two" \
  "the settings file $settings sets CONVEX_URL but not CONVEX_SITE_URL; set both (the addresses of one deployment), or neither"
printf '%s\n' "$installed" >"$settings"
echo "install-check: layout under '$prefix' is right"
