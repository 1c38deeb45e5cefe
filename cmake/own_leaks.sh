#!/usr/bin/env bash
# Runs a window test of the address-sanitizer build with the web engine's leaks reported, and fails
# on each leak whose stack holds a frame of the project's own code:
# own_leaks.sh FOLDER... -- PROGRAM [ARGUMENTS...], where a frame is the project's when its source
# file lies in one of the FOLDERs (the source folder and the build folder's generated sources).
#
# JavaScriptCore keeps its page context's blocks reachable only from a heap that LeakSanitizer
# does not scan, so they are reported as leaks; the build's own suppressions hide every stack with
# a frame in JavaScriptCore, and with it a value the project received from JavaScriptCore or
# WebKit and never freed (a string from jsc_value_to_json(), a JSCValue). Here that entry is left
# out (QORX_LSAN_WEB_ENGINE=report), the reports go to files, and only the engine's own leaks,
# with no frame of the project, are let pass.
set -uo pipefail

roots=()
while (($#)) && [[ "$1" != -- ]]; do
  roots+=("${1%/}/")
  shift
done
shift

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
export QORX_LSAN_WEB_ENGINE=report
# Every program the test starts writes its reports to a file of its own (log_path.PID).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$reports/report"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}log_path=$reports/report"

"$@" >"$reports/stdout" &
program=$!
wait "$program"
status=$?
cat "$reports/stdout"

# Prints the leaks of one report that have a frame of the project; fails when there are any.
own_leaks() {
  awk -v roots="$(printf '%s\n' "${roots[@]}")" '
    function flush() {
      if (block == "") return
      if (own) { print block; owned++ } else { others++ }
      block = ""; own = 0
    }
    BEGIN { n = split(roots, root, "\n") }
    /^(Direct|Indirect) leak of / { flush(); block = $0; next }
    /^SUMMARY:/ { flush(); next }
    block != "" {
      block = block "\n" $0
      # A frame with symbols ends in its source file and line: "#3 0x... in f() /src/f.cpp:66".
      if ($1 ~ /^#[0-9]+$/) {
        for (i = 1; i <= n; i++) if (index($0, " " root[i]) > 0) own = 1
      }
    }
    END {
      flush()
      printf "own_leaks: %d leak(s) of the project, %d of the libraries alone\n", owned, others
      exit (owned > 0)
    }' "$1"
}

failed=0
for report in "$reports"/report.*; do
  [[ -e "$report" ]] || continue
  # Anything besides a leak report (an address error, undefined behaviour, a crash) stands as it
  # is, in full.
  if grep -v 'ERROR: LeakSanitizer: detected memory leaks' "$report" |
      grep -q -E '^==[0-9]+==ERROR|runtime error:|^SUMMARY: UndefinedBehaviorSanitizer'; then
    cat "$report" >&2
    failed=1
  elif ! own_leaks "$report" >&2; then
    echo "own_leaks: leaked by ${report##*/}" >&2
    failed=1
  fi
done
if ((failed)); then
  exit 1
fi
# After the libraries' leaks alone, the program's leak report made it exit with status 1 whatever
# its tests did; then the verdict is the one that gtest printed.
if ((status == 1)) && [[ -e "$reports/report.$program" ]]; then
  grep -q '^\[  PASSED  \]' "$reports/stdout" && ! grep -q '^\[  FAILED  \]' "$reports/stdout"
  exit
fi
exit "$status"
