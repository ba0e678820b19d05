#!/usr/bin/env bash
# Installs the Debian packages that are missing; skips apt entirely when
# everything is already there.
#   install-deps.sh run    what building and running the programs need
#   install-deps.sh [all]  that, and what the tests and benchmarks need
#   install-deps.sh --list run|all   prints the packages, installs nothing
set -euo pipefail
# Building (compiler, Qt, the server's protocol libraries,
# dpkg-buildflags' hardening) and running (fonts; xdpyinfo checks the display).
run_pkgs=(build-essential cmake pkg-config dpkg-dev qt6-base-dev qt6-base-dev-tools libgl-dev
          libmosquitto-dev libssl-dev libmicrohttpd-dev libcrypt-dev fonts-liberation x11-utils)
# The tests' frameworks and the real programs they run: display, window
# manager, broker, clients, proxy, and the package's checkers.
test_pkgs=(libgtest-dev libgmock-dev googletest libbenchmark-dev
           xvfb xauth openbox mosquitto mosquitto-clients openssl curl ffmpeg chromium nginx-light
           file lintian appstream systemd groff-base)

list=
if [ "${1:-}" = --list ]; then list=1; shift; fi
case "${1:-all}" in
  run) pkgs=("${run_pkgs[@]}") ;;
  all) pkgs=("${run_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: $0 [--list] [run|all]" >&2; exit 2 ;;
esac
if [ -n "$list" ]; then
  printf '%s\n' "${pkgs[@]}"
  exit 0
fi

exec bash "$(dirname "$0")/apt-install.sh" "${pkgs[@]}"
