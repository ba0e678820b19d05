#!/usr/bin/env bash
# Installs what is missing, builds, registers the camera control and starts
# the desktop program.
#
# Without a transceiver (no /dev/ttyUSB*) the simulated camera camsim runs on
# a pseudo-terminal as Port 1 for this run and stops when skyloom ends. With
# a transceiver attached, or with --real, the real device is used.
#   bash scripts/run.sh [--real | --sim] [skyloom arguments...]
# Under sudo the program runs as the user who called sudo, so the control is
# registered in that user's registry and the settings are that user's.
# SKYLOOM_CAMSIM_ARGS passes options to camsim (e.g. "--noise 7").
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "run.sh: $*" >&2; }

mode=auto
args=()
for a in "$@"; do
  case "$a" in
    --real) mode=real ;;
    --sim) mode=sim ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) args+=("$a") ;;
  esac
done

bash scripts/build.sh --run
build=${SKYLOOM_BUILD_DIR:-build}
bin=$(cd "$build/bin" && pwd)
for f in skyloom regsvr32 pixwellcontrol.ocx; do
  if [ ! -e "$bin/$f" ]; then
    say "$f is not built yet; built so far:"
    ls "$bin" >&2
    exit 1
  fi
done

# Who runs the program: under sudo the calling user, not root.
user=$(id -un)
as_user=()
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  user=$SUDO_USER
  uid=$(id -u "$user")
  gid=$(id -g "$user")
  home=$(getent passwd "$user" | cut -d: -f6)
  runtime=/run/user/$uid
  [ -d "$runtime" ] || runtime=
  # setpriv execs in place, so the process ids below are the programs' own.
  as_user=(setpriv --reuid="$uid" --regid="$gid" --init-groups
           env HOME="$home" USER="$user" LOGNAME="$user" ${runtime:+XDG_RUNTIME_DIR="$runtime"})
  if [ ! -r "$bin/skyloom" ] || ! "${as_user[@]}" test -r "$bin/pixwellcontrol.ocx"; then
    say "user $user cannot read the build in $bin; run without sudo: bash scripts/run.sh"
    exit 1
  fi
else
  home=$HOME
fi

# A desktop program needs a screen.
if [ -z "${QT_QPA_PLATFORM:-}" ]; then
  if [ -z "${DISPLAY:-}" ]; then
    say "no display: DISPLAY is not set, so skyloom cannot open its window."
    [ -n "${WAYLAND_DISPLAY:-}" ] && say "(a Wayland session without XWayland is not supported: enable XWayland)"
    say "Run this command in a terminal of your desktop session; under sudo keep the display with"
    say "  sudo --preserve-env=DISPLAY,XAUTHORITY bash scripts/run.sh"
    say "Everything is built in $bin; to try the program without a screen: xvfb-run -a bash scripts/run.sh"
    exit 1
  fi
  if command -v xdpyinfo >/dev/null && ! "${as_user[@]}" env DISPLAY="$DISPLAY" ${XAUTHORITY:+XAUTHORITY="$XAUTHORITY"} xdpyinfo >/dev/null 2>&1; then
    say "no display: the X server at DISPLAY=$DISPLAY does not accept user $user."
    say "Run this command in a terminal of your desktop session (or allow the user: xhost +si:localuser:$user)."
    exit 1
  fi
fi

# Register the control for this user and wait for it, so the program finds it.
if ! out=$("${as_user[@]}" env QT_QPA_PLATFORM=offscreen "$bin/regsvr32" /s "$bin/pixwellcontrol.ocx" 2>&1); then
  say "registering $bin/pixwellcontrol.ocx failed:"
  echo "$out" >&2
  exit 1
fi
say "registered $bin/pixwellcontrol.ocx for user $user"

shopt -s nullglob
devices=(/dev/ttyUSB*)
shopt -u nullglob
if [ "$mode" = auto ]; then
  if [ ${#devices[@]} -gt 0 ] || [ -n "${PIXWELL_COM1:-}" ]; then mode=real; else mode=sim; fi
fi

camsim_pid=
tmp=
# shellcheck disable=SC2317 # called by the traps below
cleanup() {
  if [ -n "$camsim_pid" ]; then
    kill "$camsim_pid" 2>/dev/null || true
    wait "$camsim_pid" 2>/dev/null || true
  fi
  [ -n "$tmp" ] && rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

if [ "$mode" = real ]; then
  dev=${PIXWELL_COM1:-/dev/ttyUSB0}
  if [ ! -e "$dev" ]; then
    if [ ${#devices[@]} -gt 0 ]; then
      say "$dev is missing; the transceiver is ${devices[*]}: choose its port in Device -> USB (Port n is /dev/ttyUSB(n-1))."
    else
      say "no transceiver found (no /dev/ttyUSB*): plug it in, then choose its port in Device -> USB."
    fi
  elif ! "${as_user[@]}" test -r "$dev" -a -w "$dev"; then
    say "user $user may not open $dev: add the user to the group dialout and log in again:"
    say "  sudo adduser $user dialout"
  else
    say "transceiver: $dev is Port 1; set Device -> Channel to the band of the camera's jumpers."
  fi
  "${as_user[@]}" "$bin/skyloom" "${args[@]}" || exit $?
  exit 0
fi

# The simulated camera, on the band the program will use (the stored one).
if [ ! -x "$bin/camsim" ]; then
  say "camsim is not built; cannot simulate the camera"
  exit 1
fi
band=1
slot=1
settings=$home/.config/Wendmoor/PixwellApp.conf
if [ -r "$settings" ]; then
  stored=$(sed -n 's/^RFChannel=\([0-9]\{1,2\}\)[[:space:]]*$/\1/p' "$settings" | head -n1)
  if [ -n "$stored" ] && [ "$stored" -ge 0 ] && [ "$stored" -le 15 ]; then band=$((stored + 1)); fi
  stored=$(sed -n 's/^USBPort=\([0-9]\)[[:space:]]*$/\1/p' "$settings" | head -n1)
  if [ -n "$stored" ] && [ "$stored" -le 7 ]; then slot=$((stored + 1)); fi
fi
tmp=$(mktemp -d)
camsim_log=$(cd "$build" && pwd)/camsim.log
# shellcheck disable=SC2086 # the extra options are meant to be split
"${as_user[@]}" "$bin/camsim" --band "$band" ${SKYLOOM_CAMSIM_ARGS:-} >"$tmp/camsim.out" 2>"$camsim_log" &
camsim_pid=$!
pty=
for _ in $(seq 100); do
  pty=$(head -n1 "$tmp/camsim.out" 2>/dev/null || true)
  [ -n "$pty" ] && break
  kill -0 "$camsim_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$pty" ]; then
  say "camsim did not start:"
  cat "$camsim_log" >&2
  exit 1
fi
say "simulated camera on $pty as Port $slot, band $band (its log: $camsim_log)"
say "skyloom connects and starts automatic capture; Image -> Stop Capture ends it."
status=0
# Port 1 too: the control opens it by itself when it starts.
"${as_user[@]}" env PIXWELL_COM1="$pty" PIXWELL_COM$slot="$pty" "$bin/skyloom" --auto-capture "${args[@]}" || status=$?
exit $status
