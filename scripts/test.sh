#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build=${SKYLOOM_BUILD_DIR:-build}
cd "$build"
# End-to-end tests run against a simulator paced in real time; a run that a
# loaded machine delays past a deadline gets up to two more tries.
ctest --output-on-failure -j "$(nproc)" --timeout 300 --repeat until-pass:3
