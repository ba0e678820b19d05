#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (scripts/run-tests.sh:
# only realtime tests get a second try, and each one retried is named).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
bash scripts/run-tests.sh "${SKYLOOM_BUILD_DIR:-build}"
