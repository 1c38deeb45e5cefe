#!/usr/bin/env bash
# Builds and runs the download core's benchmarks, then the program's end-to-end ones; each figure
# is printed as a ratio against a baseline measured in the same run.
# bench.sh [lines] [cancel-runs]: the arguments go to the download core's benchmark;
# QORX_BENCH_PROGRAM_ARGS (e.g. "5 1000,10000,100000,1000000 20") to the program's, see
# bench/e2e/program_bench.mjs. The program's floods are bounded in time and in memory there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DQORX_WITH_GTK=OFF \
  >/dev/null
cmake --build build/bench -j "$(nproc)" --target qorx_bench_runner
build/bench/bench/qorx_bench_runner "$@"

# Then the program's own figures, end to end: the end-to-end variant in a real window against a
# blank web view and a plain pipe reader. The windows' own warnings go to a log file, shown when
# the benchmark fails; its last line is the benchmark's own first error.
scripts/build.sh e2e -DQORX_AUTOMATION=ON -DQORX_EMBED_YT_DLP_STANDIN=ON
log=build/e2e/program-bench.log
if ! QORX_E2E_PROGRAM="$PWD/build/e2e/desktop-app/qorx" QORX_E2E_BROWSER_NAME=qorx \
  node bench/e2e/program_bench.mjs ${QORX_BENCH_PROGRAM_ARGS:-} 2>"$log"; then
  tail -n 40 "$log" >&2
  exit 1
fi
