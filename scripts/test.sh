#!/usr/bin/env bash
# Installs what is missing, checks the formatting, then builds and runs every test: the C++ tests
# in a normal build, with AddressSanitizer and UndefinedBehaviorSanitizer (then the end-to-end
# tests on that build), and with ThreadSanitizer, window tests included in each; a short run of
# every fuzz target; then the page's tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

echo "== formatting"
# Nothing that the formatters would change: scripts/format.sh formats the tree.
scripts/format.sh --check

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

# Window tests need a display and a session bus of their own; the rest do not mind having them.
run_ctest() {
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" ctest --test-dir "$1" -j "$jobs" "${@:2}"
}

echo "== normal build"
scripts/build.sh release
run_ctest build/release

echo "== address and undefined-behaviour sanitizers"
# The window code included, and built as the end-to-end variant so that the end-to-end tests run
# on the same build. Every program of it carries the sanitizers' options (halt on the first report,
# leaks checked) and the leak suppressions for the libraries under the window (cmake/lsan.supp).
# The window tests run without the web engine's suppression and fail on every leak with a frame
# of the project's code (cmake/own_leaks.sh).
asan_options=(-DQORX_WITH_GTK=ON -DQORX_SANITIZE=address,undefined -DQORX_AUTOMATION=ON
  -DQORX_EMBED_YT_DLP_STANDIN=ON)
scripts/build.sh asan "${asan_options[@]}"
run_ctest build/asan

echo "== end-to-end tests"
# On the address build above: e2e/run.sh finds it built and builds nothing of its own.
e2e/run.sh asan "${asan_options[@]}"

echo "== thread sanitizer"
# The window code included. GTK, GLib and WebKit are not instrumented: cmake/tsan.supp makes
# ThreadSanitizer ignore the calls they make, whose synchronisation it cannot see. Their callbacks
# into the project's code stay checked, so a race between a worker and the main loop is caught.
# Not ignore_noninstrumented_modules: with it, an unlocked read in a worker's emit against the main
# loop's delivery went unreported in some runs, and in the others only one of the three window
# tests that report it here did.
scripts/build.sh tsan -DQORX_WITH_GTK=ON -DQORX_SANITIZE=thread
# ThreadSanitizer in GCC 12 cannot map its shadow memory under high mmap randomisation.
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/cmake/tsan.supp" \
  setarch "$(uname -m)" -R dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \
  ctest --test-dir build/tsan -j "$jobs"

echo "== fuzzing"
# Each fuzz target for a short fixed time, so that a parser's regression shows here.
scripts/fuzz.sh 20

echo "== page tests"
(cd frontend && npm test --silent)
