#!/usr/bin/env bash
# Builds the fuzz targets with clang 19 (build/fuzz: libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer; the rest of the project builds with GCC) and runs each for SECONDS
# (default 60) from its seed corpus in fuzz/corpus/:
# fuzz.sh [SECONDS [TARGET...]], all targets when none is named (TARGET as in text_fuzz).
# New inputs collect in build/fuzz/corpus/, a failing input in build/fuzz/artifacts/. Prints each
# target's executions and coverage; fails when any target finds a fault (the others still run).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

scripts/setup.sh
# A folder configured with another compiler (GCC, as this build once was) is configured afresh:
# CMake would drop the options below along with its cache.
if [[ -f build/fuzz/CMakeCache.txt ]] &&
    ! grep -qE '^CMAKE_CXX_COMPILER:[A-Z]+=(/usr/bin/)?clang\+\+-19$' build/fuzz/CMakeCache.txt; then
  rm -rf build/fuzz/CMakeCache.txt build/fuzz/CMakeFiles
fi
# clang compiles against the system's GCC library, as the rest of the project does. Only the fuzz
# targets and the libraries they use are built.
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-19 \
  -DCMAKE_CXX_COMPILER=clang++-19 -DQORX_FUZZ=ON -DQORX_SANITIZE=address,undefined \
  -DQORX_WITH_GTK=OFF -DQORX_BUILD_TESTS=OFF >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target qorx_fuzzers >/dev/null

# Options of single targets: longer inputs where the interesting cases are long.
declare -A extra=(
  [line_reader_fuzz]="-max_len=20000"
  [gen_context_fuzz]="-max_len=8192"
)

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
failed=0
programs=("$@")
((${#programs[@]})) || programs=(build/fuzz/fuzz/*_fuzz)
for program in "${programs[@]}"; do
  name=$(basename "$program")
  program=build/fuzz/fuzz/$name
  corpus=fuzz/corpus/${name%_fuzz}
  work=build/fuzz/corpus/${name%_fuzz}
  artifacts=build/fuzz/artifacts/${name%_fuzz}
  log=build/fuzz/logs/$name.log
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  dict=()
  [[ -f fuzz/dict/${name%_fuzz}.dict ]] && dict=("-dict=fuzz/dict/${name%_fuzz}.dict")
  # shellcheck disable=SC2086 # the extra options are separate words
  if "$program" "$work" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "${dict[@]}" ${extra[$name]:-} \
      >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
    cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
    ft=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$last")
    units=$(sed -E 's/.* corp: ([0-9]+).*/\1/' <<<"$last")
    echo "fuzz: $name: $runs executions in ${seconds} s, coverage $cov blocks, $ft features, corpus $units"
  else
    echo "fuzz: $name FAILED; its log is $log, the input in $artifacts/" >&2
    tail -n 40 "$log" >&2
    failed=1
  fi
done
exit "$failed"
