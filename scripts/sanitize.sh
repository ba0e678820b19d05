#!/usr/bin/env bash
# Sanitizer runs.
#   scripts/sanitize.sh asan   whole suite with AddressSanitizer, LeakSanitizer and UBSan
#   scripts/sanitize.sh tsan   port, link and end-to-end tests with ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-asan}
bash scripts/install-deps.sh
case "$mode" in
  asan)
    build=${SKYLOOM_BUILD_DIR:-build-asan}
    flags=address,undefined
    filter=()
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    ;;
  tsan)
    build=${SKYLOOM_BUILD_DIR:-build-tsan}
    flags=thread
    # Port and link units, then every end-to-end test (label e2e).
    filter=(-R "ComPort|ComFilter|CamCtrl|CamImage|CamLink" -LE e2e)
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}
    ;;
  *) echo "usage: $0 asan|tsan" >&2; exit 2 ;;
esac
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DSKYLOOM_SANITIZE="$flags" -DSKYLOOM_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
if [ "$mode" = asan ]; then
  bash scripts/run-tests.sh "$build" -LE serve
  # The leak check of pixwell-serve at exit crashed LeakSanitizer's tracer in
  # about one run of three ("DTLS 13 at 0x4d0-0x8000015d2", then SIGSEGV):
  # GCC 12's __tls_get_addr interceptor takes a dynamic TLS block that happens
  # to start 16 bytes into a page for one with glibc 2.19's header and reads a
  # length from before it. Without the interceptor the check runs and finds
  # nothing of ours (a pointer held only in a dlopen'ed module's dynamic TLS
  # would show as a leak; there is none).
  ASAN_OPTIONS=$ASAN_OPTIONS:intercept_tls_get_addr=0 bash scripts/run-tests.sh "$build" -L serve
else
  bash scripts/run-tests.sh "$build" "${filter[@]}"
fi
if [ "$mode" = tsan ]; then
  # The load test's minute of 200 streams is a figure of the uninstrumented
  # server: slowed down several times, its stalled client outlasts the minute.
  bash scripts/run-tests.sh "$build" -L e2e -E '^LoadTest\.'
fi
