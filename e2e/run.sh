#!/usr/bin/env bash
# Builds the end-to-end variant of the program (WebDriver automation on, the yt-dlp stand-in
# embedded in place of yt-dlp) and runs the end-to-end tests against it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh e2e -DQORX_AUTOMATION=ON -DQORX_EMBED_YT_DLP_STANDIN=ON
export QORX_E2E_PROGRAM="$PWD/build/e2e/desktop-app/qorx"
export QORX_E2E_BROWSER_NAME=qorx
export QORX_E2E_SCREENSHOTS="$PWD/build/e2e/screenshots"
cd e2e
node --test --test-concurrency=1 tests/
