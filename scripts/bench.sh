#!/usr/bin/env bash
# Builds and runs the download core's benchmarks; each figure is printed as a ratio against a
# baseline measured in the same run. bench.sh [lines] [cancel-runs]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DQORX_WITH_GTK=OFF \
  >/dev/null
cmake --build build/bench -j "$(nproc)" --target qorx_bench_runner
build/bench/bench/qorx_bench_runner "$@"
