#!/bin/sh
# Packs the yt_dlp Python package at $1 into one executable Python zip application at $2 that
# starts with "#!/usr/bin/env python3".
set -eu
source_dir=$1
output=$2
stage=$(mktemp -d "${TMPDIR:-/tmp}/qorx-pack-XXXXXX")
trap 'rm -rf "$stage"' EXIT INT TERM

mkdir -p "$stage/app"
cp -R -p "$source_dir" "$stage/app/yt_dlp"
find "$stage/app" -name __pycache__ -type d -prune -exec rm -rf {} +
cat > "$stage/app/__main__.py" <<'MAIN'
import sys

import yt_dlp

if __name__ == "__main__":
    sys.exit(yt_dlp.main())
MAIN
python3 -m zipapp "$stage/app" --python "/usr/bin/env python3" --compress --output "$stage/yt-dlp"
chmod 0755 "$stage/yt-dlp"
mv "$stage/yt-dlp" "$output"
