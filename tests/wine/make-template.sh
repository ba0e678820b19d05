#!/usr/bin/env bash
# Makes the Wine prefix the Wine tests copy (one per build, reused while Wine
# and this script stay the same):   make-template.sh DIR
# wineboot -i takes 15-25 s and 1.3 GB; every test then hard-links a copy.
set -euo pipefail
dir=$1
mkdir -p "$(dirname "$dir")"
exec 9>"$dir.lock"
flock 9
stamp="$(/usr/lib/wine/wine64 --version) $(sha1sum <"$0" | cut -d' ' -f1)"
if [ -f "$dir/.skyloom-template" ] && [ "$(cat "$dir/.skyloom-template")" = "$stamp" ]; then
  exit 0
fi
tmp=$dir.new
rm -rf "$tmp" "$dir"
unset DISPLAY WAYLAND_DISPLAY LD_PRELOAD
export WINEPREFIX=$tmp WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A 64-bit prefix runs 32-bit programs too (wine) and 64-bit ones (wine64).
/usr/lib/wine/wine64 wineboot -i
# A crash under Xvfb would otherwise open a modal dialog and hang the test.
/usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
wineserver -w
# Each test maps its own ports.
rm -f "$tmp"/dosdevices/com*
echo "$stamp" >"$tmp/.skyloom-template"
mv "$tmp" "$dir"
