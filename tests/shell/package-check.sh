#!/usr/bin/env bash
# Builds the Debian package into a scratch folder and checks what dpkg will do with it: the
# settings file under /etc is a conffile, no GStreamer plugin package is among the
# dependencies (nothing loads one), the copyright file is there and the desktop entry is valid.
#   package-check.sh BUILD_DIR
set -euo pipefail
build=$1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "package-check: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.out" 2>&1 ||
  fail "cpack failed: $(cat "$work/cpack.out")"
deb=("$work"/zelko_*.deb)
[ -f "${deb[0]}" ] || fail "no package: $(cat "$work/cpack.out")"
dpkg-deb -x "${deb[0]}" "$work/root"

[ "$(dpkg-deb -I "${deb[0]}" conffiles)" = "/etc/zelko/zelko.json" ] || fail "conffiles: $(dpkg-deb -I "${deb[0]}" conffiles 2>&1)"
[ -f "$work/root/etc/zelko/zelko.json" ] || fail "the conffile is not in the package"
grep -qF '"ZELKO_CONFIG_FILE": "/etc/zelko/zelko.json"' "$work/root/usr/lib/zelko/Info.json" ||
  fail "Info.json does not name the conffile"
fields="$(dpkg-deb -f "${deb[0]}" Depends Recommends Suggests)"
grep -q 'libqt6gui6' <<<"$fields" || fail "no library dependencies: $fields"
if grep -qi 'gstreamer1.0-' <<<"$fields"; then fail "a GStreamer plugin package is declared: $fields"; fi
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$work/root/usr/share/doc/zelko/copyright" || fail "no machine-readable copyright file"
desktop-file-validate "$work/root/usr/share/applications/com.quillmarsh.zelko.desktop" ||
  fail "the desktop entry is not valid"
grep -qx 'Exec=/usr/bin/zelko %u' "$work/root/usr/share/applications/com.quillmarsh.zelko.desktop" ||
  fail "the entry does not start /usr/bin/zelko"
echo "package-check: $(basename "${deb[0]}") is right"
