#!/usr/bin/env bash
# Shortens a build's output (cmake --build ... 2>&1 | progress.sh): the
# step lines ("[ 42%] Building CXX object ...", "Built target ...") become
# one progress line that rewrites itself on a terminal; everything else
# (compiler errors and warnings with their source lines, make's failure)
# passes in full on lines of its own.
set -uo pipefail
if [ -t 1 ]; then tty=1; else tty=; fi
awk -v tty="$tty" '
  function clear() { if (shown) { printf "\r\033[K"; shown = 0 } }
  /^\[ *[0-9]+%\] / || /^Consolidate compiler generated dependencies/ || /^(gmake|make)(\[[0-9]+\])?: (Entering|Leaving) directory/ {
    if (match($0, /^\[ *[0-9]+%\]/)) {
      percent = substr($0, RSTART + 1, RLENGTH - 3)
      gsub(/ /, "", percent)
      if (tty) { printf "\r\033[Kbuilding: %s%%", percent; shown = 1; fflush() }
    }
    next
  }
  { clear(); print; fflush() }
  END { clear(); if (percent != "") print "building: " percent "%" }
'
