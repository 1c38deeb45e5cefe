#!/usr/bin/env bash
# Builds the end-to-end variant of the program (WebDriver automation on, the yt-dlp stand-in
# embedded in place of yt-dlp) and runs the end-to-end tests against it:
# run.sh [NAME [cmake options...]] builds into build/NAME (default build/e2e).
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:-e2e}
shift || true
scripts/build.sh "$name" -DQORX_AUTOMATION=ON -DQORX_EMBED_YT_DLP_STANDIN=ON "$@"
export QORX_E2E_PROGRAM="$PWD/build/$name/desktop-app/qorx"
export QORX_E2E_BROWSER_NAME=qorx
export QORX_E2E_SCREENSHOTS="$PWD/build/$name/screenshots"
cd e2e
node --test --test-concurrency=1 tests/
