#!/usr/bin/env bash
# Installs what is missing and builds the Windows files with mingw-w64:
#   build-windows/win32/bin                  32-bit (i686)
#   build-windows/win64/bin                  64-bit (x86_64)
#   build-windows/skyloom-setup-1.0.2.exe    the installer (NSIS) of both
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

# The installer carries the manual, which the Linux build's manual tool
# writes: a Linux build of just that, without tests or benchmarks.
bash scripts/install-deps.sh run
cmake -S . -B "$out/manual" -DSKYLOOM_TESTS=OFF -DSKYLOOM_BENCH=OFF >/dev/null
cmake --build "$out/manual" --target SkyloomDoc -j "$(nproc)"
makensis -V2 -DWIN32_BIN="$(realpath "$out/win32/bin")" -DWIN64_BIN="$(realpath "$out/win64/bin")" \
         -DMANUAL="$(realpath "$out/manual/bin/SkyloomDoc.pdf")" \
         -DOUTFILE="$(realpath "$out")/skyloom-setup-1.0.2.exe" packaging/windows/skyloom.nsi
