#!/usr/bin/env bash
# Installs what is missing and builds everything into build/ (or $SKYLOOM_BUILD_DIR).
#   build.sh [CMAKE_ARGS...]        the programs, the tests and the benchmarks
#   build.sh --run [CMAKE_ARGS...]  what running needs: the packages of
#       "install-deps.sh run" only, a new build folder without the tests,
#       and the build's output shortened to a progress line and its errors
set -euo pipefail
cd "$(dirname "$0")/.."
mode=all
if [ "${1:-}" = --run ]; then mode=run; shift; fi
bash scripts/install-deps.sh "$mode"
build=${SKYLOOM_BUILD_DIR:-build}
options=()
if [ "$mode" = run ]; then
  # A folder the test command made keeps its tests.
  [ -f "$build/CMakeCache.txt" ] || options=(-DSKYLOOM_TESTS=OFF -DSKYLOOM_BENCH=OFF)
else
  options=(-DSKYLOOM_TESTS=ON -DSKYLOOM_BENCH=ON)
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${SKYLOOM_BUILD_TYPE:-RelWithDebInfo}" "${options[@]}" "$@" >/dev/null
if [ "$mode" = run ]; then
  cmake --build "$build" -j "$(nproc)" 2>&1 | bash scripts/progress.sh
else
  cmake --build "$build" -j "$(nproc)"
fi
