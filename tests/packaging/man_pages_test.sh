#!/usr/bin/env bash
# The manual pages as installed (prefix /usr below a scratch folder): one for
# every program on the search path, free of groff warnings (what lintian
# reports), with the sections a reader looks for, every option the program's
# --help lists, and no file named that the installation does not hold.
# Usage: man_pages_test.sh CMAKE_COMMAND BUILD_DIR
set -uo pipefail
cmake_cmd=$1
build=$2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

DESTDIR="$tmp/root" "$cmake_cmd" --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 \
  || { cat "$tmp/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }
root="$tmp/root"

sections=(NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO")
programs=()
for link in "$root"/usr/bin/*; do programs+=("$(basename "$link")"); done
[ "${#programs[@]}" -ge 5 ] || fail "only ${#programs[@]} programs on the search path"

for p in "${programs[@]}"; do
  page="$root/usr/share/man/man1/$p.1.gz"
  [ -f "$page" ] || { fail "$p: no manual page"; continue; }
  zcat "$page" >"$tmp/$p.1"

  # groff's own warnings, as lintian asks man for them.
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$tmp/$p.1" 2>"$tmp/$p.warn" >/dev/null
  [ -s "$tmp/$p.warn" ] && fail "$p: groff warns: $(head -3 "$tmp/$p.warn")"

  # The sections, in this order.
  mapfile -t have < <(sed -n 's/^\.SH *"\{0,1\}\([^"]*\)"\{0,1\} *$/\1/p' "$tmp/$p.1")
  [ "$(printf '%s|' "${have[@]}")" = "$(printf '%s|' "${sections[@]}")" ] \
    || fail "$p: sections are \"$(printf '%s|' "${have[@]}")\", want \"$(printf '%s|' "${sections[@]}")\""
  # What whatis and apropos read from NAME.
  lexgrog "$tmp/$p.1" 2>/dev/null | grep -qF "\"$p - " || fail "$p: NAME is not \"$p \\- summary\""

  # Rendered text, for what a reader sees.
  LC_ALL=C.UTF-8 MANWIDTH=200 man -E ascii -l "$tmp/$p.1" 2>/dev/null | col -b >"$tmp/$p.txt"
  section_text() {
    awk -v want="$1" '/^[A-Z][A-Z ]+$/ { on = ($0 == want) ; next } on' "$tmp/$p.txt"
  }
  env_text=$(section_text ENVIRONMENT)
  for var in PIXWELL_COM1 PIXWELL_COM8 SKYLOOM_CLASS_REGISTRY; do
    grep -qF "$var" <<<"$env_text" || fail "$p: ENVIRONMENT does not name $var"
  done

  # Every option of --help is described under OPTIONS.
  options_text=$(section_text OPTIONS)
  QT_QPA_PLATFORM=offscreen "$root/usr/lib/skyloom/$p" --help >"$tmp/$p.help" 2>/dev/null
  for opt in $(grep -oE '(^|[ ,])--[a-z][a-z-]*' "$tmp/$p.help" | tr -d ' ,' | sort -u); do
    [ "$opt" = --help-all ] && continue   # Qt's own options, kept out of the page
    grep -qE -- "(^|[ ,])$opt([ ,=]|$)" <<<"$options_text" || fail "$p: --help lists $opt, OPTIONS does not"
  done

  # Files the page sends the reader to: those of the package are installed,
  # and nothing of the source tree (a README, tools/...) that is not.
  grep -nE 'README|tools/' "$tmp/$p.txt" && fail "$p: names a file of the source tree"
  while read -r f; do
    grep -q '[A-Z]\{3,\}' <<<"$f" && continue   # a placeholder such as NAME
    [ -e "$root$f" ] || fail "$p: names $f, which the installation does not hold"
  done < <(grep -oE '/(usr|etc)/[A-Za-z0-9_./@-]*[A-Za-z0-9_/]' "$tmp/$p.txt" | grep -E 'skyloom|^/usr/bin/' | sort -u)
done

[ "$failed" = 0 ] && echo "manual pages of ${programs[*]}: sections, options, files and groff clean"
exit "$failed"
