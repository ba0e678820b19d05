#!/usr/bin/env bash
# Runs the tests of a build once, in parallel:
#   scripts/run-tests.sh BUILD_DIR [CTEST_ARGS...]
# Only tests labelled realtime or windows get a second try, in a second pass
# of just the ones that failed: the realtime ones run against camsim paced at
# the line rate, and a loaded machine can stretch their waits past a deadline
# the product itself has (the 200 ms frame time-out, "within a second"); the
# windows ones start Wine's loaders and wineserver, which a loaded machine
# has seen fail to hand a program over (regsvr32 exiting 1 once in a run).
# Every retried test is named at the end. Any other failure, or such a test failing twice,
# fails the run.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [CTEST_ARGS...]" >&2; exit 2; }
cd "$1"
shift
jobs=${SKYLOOM_TEST_JOBS:-$(nproc)}
failed_log=Testing/Temporary/LastTestsFailed.log

rm -f "$failed_log"
status=0
ctest --output-on-failure -j "$jobs" --timeout 300 "$@" || status=$?
[ "$status" -eq 0 ] && exit 0
# No list: ctest itself failed (no tests, a bad option).
[ -s "$failed_log" ] || exit "$status"

# Lines "NUMBER:NAME".
mapfile -t failed <"$failed_log"
mapfile -t retryable < <(ctest -N -L 'realtime|windows' | sed -n 's/^ *Test *#\([0-9]*\):.*/\1/p')
retry=()
hard=()
for line in "${failed[@]}"; do
  if printf '%s\n' "${retryable[@]}" | grep -qx "${line%%:*}"; then
    retry+=("$line")
  else
    hard+=("$line")
  fi
done

again=()
if [ ${#retry[@]} -gt 0 ]; then
  numbers=$(printf '%s\n' "${retry[@]%%:*}" | paste -sd, -)
  echo
  echo "run-tests.sh: ${#retry[@]} realtime or Wine test(s) failed; trying them once more"
  rm -f "$failed_log"
  ctest --output-on-failure -j "$jobs" --timeout 300 -I "0,0,0,$numbers" || true
  [ -s "$failed_log" ] && mapfile -t again <"$failed_log"
fi

echo
for line in "${retry[@]}"; do
  if printf '%s\n' "${again[@]}" | grep -qxF "$line"; then
    echo "run-tests.sh: ${line#*:} failed on try 2 too"
  else
    echo "run-tests.sh: ${line#*:} passed on try 2"
  fi
done
for line in "${hard[@]}"; do
  echo "run-tests.sh: ${line#*:} failed (not retried)"
done
[ ${#hard[@]} -eq 0 ] && [ ${#again[@]} -eq 0 ]
