#!/usr/bin/env bash
# Installs what is missing and builds the Windows files with mingw-w64:
#   build-windows/win32/bin   32-bit (i686)
#   build-windows/win64/bin   64-bit (x86_64)
# (SKYLOOM_WINDOWS_BUILD_DIR moves build-windows; extra arguments go to cmake.)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-windows-deps.sh
out=${SKYLOOM_WINDOWS_BUILD_DIR:-build-windows}
for target in win32:i686 win64:x86_64; do
  dir=$out/${target%%:*}
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-${target##*:}.cmake" \
        -DCMAKE_BUILD_TYPE="${SKYLOOM_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
done
