# shellcheck shell=bash
# Shell helpers of the installation tests (sourced). A program that a
# launcher started is found by its executable, which only the test itself
# can have started from its own temporary folder.

# Prints the id of the process running EXE (a resolved path); waits up to
# 10 s, fails when none runs by then.
find_started() {
  local exe=$1 pid
  for _ in $(seq 100); do
    pid=$(find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$exe" 2>/dev/null | head -n1 | cut -d/ -f3)
    [ -n "$pid" ] && { echo "$pid"; return 0; }
    sleep 0.1
  done
  return 1
}

# Waits up to 15 s until process PID has loaded the library MODULE (a
# resolved path); fails when it ends first or never loads it.
loads_module() {
  local pid=$1 module=$2
  for _ in $(seq 150); do
    grep -qF "$module" "/proc/$pid/maps" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
