#!/usr/bin/env bash
# Checks own_leaks.sh's verdicts against a stand-in test program that prints gtest's verdict,
# writes a given sanitizer report where the sanitizers would, and exits with a given status.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/program" <<'PROGRAM'
#!/usr/bin/env bash
# program VERDICT REPORT STATUS
log=$(sed 's/.*log_path=\([^:]*\).*/\1/' <<<"$ASAN_OPTIONS")
echo "[  $1  ] 1 test."
[[ "$2" == none ]] || sed "s/PID/$$/" "$2" >"$log.$$"
exit "$3"
PROGRAM
chmod +x "$work/program"

cat >"$work/libraries" <<'REPORT'
==PID==ERROR: LeakSanitizer: detected memory leaks

Direct leak of 229 byte(s) in 1 object(s) allocated from:
    #0 0x7f58414b89cf in __interceptor_malloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:69
    #1 0x7f5838d41658 in g_malloc (/lib/x86_64-linux-gnu/libglib-2.0.so.0+0x5a658)
    #2 0x7f5839c35e34 in jsc_value_to_json (/lib/x86_64-linux-gnu/libjavascriptcoregtk-4.1.so.0+0x235e34)

SUMMARY: AddressSanitizer: 229 byte(s) leaked in 1 allocation(s).
REPORT
sed 's|^    #2 .*|&\n    #3 0x55f3bc4d01f4 in qorx::f(int) /source/webview-shell/src/gtk_commands.cpp:63|' \
  "$work/libraries" >"$work/source"
sed 's|/source/webview-shell/src/gtk_commands.cpp|/build/generated/page.cpp|' \
  "$work/source" >"$work/generated"
cat >"$work/address" <<'REPORT'
==PID==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010
SUMMARY: AddressSanitizer: heap-use-after-free /source/a.cpp:3 in f()
REPORT
cat >"$work/undefined" <<'REPORT'
/source/a.cpp:3:5: runtime error: signed integer overflow
SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior /source/a.cpp:3:5
REPORT

# verdict report status -> expected status of own_leaks.sh
cases=(
  "PASSED libraries 1 0"   # the libraries' leaks alone after passing tests
  "FAILED libraries 1 1"   # ... after a failing test
  "PASSED source 1 1"      # a leak with a frame of the source folder
  "PASSED generated 1 1"   # ... of a generated source in the build folder
  "PASSED address 1 1"     # an address error
  "PASSED undefined 0 1"   # undefined behaviour
  "PASSED none 0 0"
  "FAILED none 1 1"
  "PASSED libraries 134 134"  # ended otherwise than by the leak report
)
failed=0
for case in "${cases[@]}"; do
  read -r verdict report status expected <<<"$case"
  [[ "$report" == none ]] || report="$work/$report"
  ASAN_OPTIONS=halt_on_error=1 "$here/own_leaks.sh" /source /build -- \
    "$work/program" "$verdict" "$report" "$status" >/dev/null 2>&1
  actual=$?
  if ((actual != expected)); then
    echo "own_leaks.sh on $case: status $actual, expected $expected" >&2
    failed=1
  fi
done
exit "$failed"
