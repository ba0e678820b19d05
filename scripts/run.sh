#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build=${SKYLOOM_BUILD_DIR:-build}
if [ ! -x "$build/bin/skyloom" ]; then
  echo "The desktop program is not built yet; built so far:" >&2
  ls "$build/bin" >&2
  exit 0
fi
exec "$build/bin/skyloom" "$@"
