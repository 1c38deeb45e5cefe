#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
program=build/release/desktop-app/qorx
if [[ -x "$program" ]]; then
  exec "$program" "$@"
fi
echo "run: the program is not part of the build yet; everything else was built." >&2
