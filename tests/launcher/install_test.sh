#!/usr/bin/env bash
# An installation into a temporary prefix (with a blank in its name), then
# the installed launcher: it must register the installed control and start
# the installed program, which must create the control through that entry.
# Usage: install_test.sh CMAKE_COMMAND BUILD_DIR PROGRAM...
set -uo pipefail
. "$(dirname "$0")/../support/programs.sh"
cmake_cmd=$1
build=$2
shift 2
programs=("$@")

tmp=$(mktemp -d)
prefix="$tmp/pre fix"
started_pid=
cleanup() {
  # Only the program this test started, known by its exact path in our prefix.
  [ -n "$started_pid" ] && kill "$started_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  # The started programs write to the launcher's output.
  [ -s "$tmp/launcher.out" ] && { echo "--- output of the launcher and what it started:" >&2; cat "$tmp/launcher.out" >&2; }
  echo "FAIL: $*" >&2
  exit 1
}

"$cmake_cmd" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 \
  || { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }

libdir=$(ls -d "$prefix"/lib*/skyloom 2>/dev/null | head -n1)
[ -n "$libdir" ] || fail "no program folder lib*/skyloom in the prefix"
for f in "${programs[@]}"; do
  [ -x "$libdir/$f" ] || fail "$f is not installed in $libdir"
  # Everything but the registration tool is on the search path.
  if [ "$f" != regsvr32 ]; then
    [ -L "$prefix/bin/$f" ] && [ -x "$prefix/bin/$f" ] || fail "bin/$f is not a working link"
  fi
done
[ -f "$libdir/pixwellcontrol.ocx" ] || fail "pixwellcontrol.ocx is not installed in $libdir"
[ "$(readlink -f "$prefix/bin/SkyloomInstall")" = "$(readlink -f "$libdir/SkyloomInstall")" ] \
  || fail "bin/SkyloomInstall does not lead to the program folder"
doc=$(find "$prefix/share/doc" -name SkyloomDoc.pdf | head -n1)
[ -n "$doc" ] && head -c 5 "$doc" | grep -q '%PDF-' || fail "the manual is not installed as a PDF"
[ -f "$libdir/SkyloomDoc.pdf" ] || fail "no manual beside the program"
entry="$prefix/share/applications/skyloom.desktop"
grep -qxF "Exec=\"$prefix/bin/SkyloomInstall\"" "$entry" || fail "desktop entry does not run the installed launcher"
grep -qx "Icon=skyloom" "$entry" || fail "desktop entry has no icon"
[ -f "$prefix/share/icons/hicolor/scalable/apps/skyloom.svg" ] || fail "icon missing"
grep -qxF "Library=$libdir/pixwellcontrol.ocx" "$prefix/share/skyloom/classes.ini" \
  || fail "the machine-wide class registry does not name the installed control"
rule="$prefix/lib/udev/rules.d/70-skyloom-transceiver.rules"
for vendor in 0403 10c4 1a86; do
  grep -q "ATTRS{idVendor}==\"$vendor\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"" "$rule" \
    || fail "udev rule lacks vendor $vendor"
done

# The installed launcher, from an unrelated directory, with a private
# registry and settings and no real serial device in reach.
mkdir -p "$tmp/home" "$tmp/cwd"
registry="$tmp/classes.ini"
(
  cd "$tmp/cwd" &&
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen HOME="$tmp/home" \
      XDG_CONFIG_HOME="$tmp/home/.config" SKYLOOM_CLASS_REGISTRY="$registry" \
      PIXWELL_COM1="$tmp/no-such-device" "$prefix/bin/SkyloomInstall" >"$tmp/launcher.out" 2>&1
)
rc=$?
[ $rc -eq 0 ] || fail "launcher exit code $rc"
grep -q "not found" "$tmp/launcher.out" && { cat "$tmp/launcher.out" >&2; fail "launcher reported a missing file"; }
[ -f "$registry" ] || fail "the launcher left no registry entry"
grep -qxF "Library=$libdir/pixwellcontrol.ocx" "$registry" \
  || { cat "$registry" >&2; fail "the registry entry does not point into the prefix"; }

# The program the launcher started.
started_pid=$(find_started "$(readlink -f "$libdir/skyloom")") \
  || fail "the installed program did not start (or ended at once)"
# Creating the control loads the module named by the registry entry.
loads_module "$started_pid" "$(readlink -f "$libdir/pixwellcontrol.ocx")" \
  || fail "the installed program did not load the control"
# Still running a moment later: the main window was created around the control.
sleep 1
kill -0 "$started_pid" 2>/dev/null || fail "the installed program ended after loading the control"
echo "installed under $prefix: launcher, registry entry and program work"
