#!/usr/bin/env bash
# run.sh installs what building and running need, nothing of the tests';
# its build shows one progress line, and a compiler's error in full.
# Usage: scripts_test.sh SCRIPTS_DIR
set -uo pipefail
scripts=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The packages: the run side lacks every test tool; all = run + tests.
bash "$scripts/install-deps.sh" --list run >"$tmp/run" || fail "install-deps.sh --list run"
bash "$scripts/install-deps.sh" --list all >"$tmp/all" || fail "install-deps.sh --list all"
for p in chromium ffmpeg lintian appstream googletest libgtest-dev libgmock-dev libbenchmark-dev \
    mosquitto mosquitto-clients curl xvfb openbox nginx-light; do
  grep -qx "$p" "$tmp/run" && fail "run.sh would install the test tool $p"
  grep -qx "$p" "$tmp/all" || fail "the test command would not install $p"
done
for p in cmake qt6-base-dev libmosquitto-dev libmicrohttpd-dev fonts-liberation; do
  grep -qx "$p" "$tmp/run" || fail "run.sh would not install $p, which building or running needs"
done
grep -vxFf "$tmp/all" "$tmp/run" && fail "packages of run.sh missing from the full list"
bash "$scripts/install-deps.sh" bogus 2>/dev/null && fail "an unknown side was accepted"

# The build output, from a real CMake build of two files.
mkdir -p "$tmp/src"
cat >"$tmp/src/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.24)
project(p CXX)
add_executable(good good.cpp)
add_executable(bad bad.cpp)
CM
echo 'int main() { return 0; }' >"$tmp/src/good.cpp"
printf 'int main()\n{\n    return undeclared_name;\n}\n' >"$tmp/src/bad.cpp"
cmake -S "$tmp/src" -B "$tmp/b" >/dev/null || fail "cmake"
cmake --build "$tmp/b" --target good 2>&1 | bash "$scripts/progress.sh" >"$tmp/good.out"
[ "$(cat "$tmp/good.out")" = "building: 100%" ] || { cat "$tmp/good.out"; fail "a good build says more than its progress"; }
cmake --build "$tmp/b" --target bad 2>&1 | bash "$scripts/progress.sh" >"$tmp/bad.out"
status=${PIPESTATUS[0]}
[ "$status" -ne 0 ] || fail "the broken build succeeded"
grep -q "bad.cpp:3:.*error: .undeclared_name. was not declared" "$tmp/bad.out" || { cat "$tmp/bad.out"; fail "no compiler error"; }
# The error's source line and caret come along.
grep -qF "return undeclared_name;" "$tmp/bad.out" || { cat "$tmp/bad.out"; fail "the error lacks its source line"; }
grep -q "Error 1" "$tmp/bad.out" || { cat "$tmp/bad.out"; fail "make's failure is not shown"; }
grep -E '^\[ *[0-9]+%\]' "$tmp/bad.out" && fail "step lines were shown"
echo "install-deps.sh: run side without test tools; progress.sh: one line, errors in full"
