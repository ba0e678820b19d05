#!/usr/bin/env bash
# Installs what is missing, builds (Linux, and the Windows files of
# scripts/build-windows.sh), and runs every test, those under Wine too
# (scripts/run-tests.sh: only realtime tests get a second try, and each one
# retried is named).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build-windows.sh
windows=$(cd "${SKYLOOM_WINDOWS_BUILD_DIR:-build-windows}" && pwd)
bash scripts/build.sh -DSKYLOOM_WINDOWS_TESTS=ON -DSKYLOOM_WINDOWS_BUILD_DIR="$windows"
bash scripts/run-tests.sh "${SKYLOOM_BUILD_DIR:-build}"
