#!/usr/bin/env bash
# Builds the fuzz targets with clang, ASan and UBSan, and runs each one.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default 600 s, all targets)
# New inputs go to build-fuzz/corpus/<target>; the seeds in fuzz/corpus stay as
# they are. A crash leaves its input in build-fuzz/artifacts and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-600}
shift || true
bash scripts/install-deps.sh
command -v clang++ >/dev/null || { echo "clang++ is needed (apt-get install clang)" >&2; exit 2; }
build=${SKYLOOM_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSKYLOOM_FUZZ=ON -DSKYLOOM_SANITIZE=address,undefined -DSKYLOOM_TESTS=OFF -DSKYLOOM_BENCH=OFF >/dev/null
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(sed -n 's/^skyloom_add_fuzzer(\(fuzz_[a-z_]*\).*/\1/p' fuzz/CMakeLists.txt)
# Only the fuzzers and what they link: the rest of the tree is not needed here.
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
status=0
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  mkdir -p "$build/corpus/$name" "$build/artifacts"
  echo "== $t for ${secs}s"
  if ! "$build/fuzz/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=4096 \
        -artifact_prefix="$build/artifacts/$name-" -print_final_stats=1 \
        "$build/corpus/$name" "fuzz/corpus/$name" 2>"$build/$t.log"; then
    echo "   FAILED, see $build/$t.log"; tail -30 "$build/$t.log"; status=1
  else
    grep -E "stat::number_of_executed_units|cov:" "$build/$t.log" | tail -2 | sed 's/^/   /'
  fi
done
exit $status
