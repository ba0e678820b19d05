#!/usr/bin/env bash
# Soak run: skyloom (offscreen) in automatic capture against camsim with
# faults for MINUTES (default 30). Resident memory is sampled every 5 s and
# must grow by less than 1 MB after the warm-up (a fifth of the run, at most
# 2 minutes); every picture camsim sends (its "done" log lines) must be shown
# exactly. Prints the figures; exits 1 when either fails.
#   scripts/soak.sh [MINUTES]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-30}
bash scripts/install-deps.sh
build=${SKYLOOM_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${SKYLOOM_BUILD_TYPE:-RelWithDebInfo}" -DSKYLOOM_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench_gui pixwellcontrol camsim >/dev/null
[ -x "$build/bench/bench_gui" ] || { echo "bench_gui was not built (Google Benchmark missing?)" >&2; exit 2; }
# Faults that lose nothing, so every picture must arrive whole: noise between
# frames, frames in two pieces, console replies twice.
faults=(--noise 40 --noise-len 9 --split 400 --split-pause 50 --reply-twice --seed 7)
echo "soak: $minutes min, camsim ${faults[*]}"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
"$build/bench/bench_gui" soak "$minutes" "${faults[@]}" 2> >(grep -v XDG_RUNTIME_DIR >&2)
