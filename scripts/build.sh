#!/usr/bin/env bash
# Installs what is missing, then configures and builds one variant into build/NAME:
# build.sh NAME [cmake options...].
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
name=${1:-release}
shift || true
cmake -S . -B "build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "build/$name" -j "$(nproc)"
