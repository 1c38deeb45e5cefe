#!/usr/bin/env bash
# Installs what the project needs on Debian 12: the Debian packages, then the page's npm packages
# from the lock file. Skips whatever is already in place, so it is cheap to run every time.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config git clang-format
  libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  libbrotli-dev libssl-dev libwebkit2gtk-4.1-dev libglib2.0-dev
  # The page's monospace text names Liberation Mono; without it fontconfig picks a Courier copy.
  fonts-liberation2
  yt-dlp zip python3
  nodejs npm
  xvfb xauth dbus dbus-x11 python3-gi
  # A FUSE file system that hangs, for the tests of what must not wait on one.
  python3-fusepy
  webkit2gtk-driver imagemagick xdotool xclip x11-utils openbox
  librsvg2-bin icnsutils libpng-dev
  # The fuzz targets: clang 19 with its libFuzzer and sanitizer run-times.
  clang-19 libclang-rt-19-dev
)

# One query for all of them: a query per package made every build wait seconds.
declare -A installed=()
while read -r package status; do
  if [[ "$status" == "install ok installed" ]]; then installed[$package]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  [[ -v installed[$package] ]] || missing+=("$package")
done
# Node comes with the machine on some images; only ask apt for it when there is none.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for package in "${missing[@]}"; do
    [[ "$package" == nodejs || "$package" == npm ]] || filtered+=("$package")
  done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo=()
  ((EUID == 0)) || sudo=(sudo --preserve-env=DEBIAN_FRONTEND)
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page's build tools need Node.js 20.19 or later; Debian 12's own nodejs is older.
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "setup: Node.js 20.19 or later is needed to build the page; found $(node --version)" >&2
  exit 1
fi

# npm packages, only when the lock file changed since the last install.
for dir in frontend e2e; do
  if [[ -f "$dir/package-lock.json" ]]; then
    if ! cmp -s "$dir/package-lock.json" "$dir/node_modules/.package-lock.json" 2>/dev/null ||
       [[ ! -d "$dir/node_modules" ]]; then
      echo "setup: npm ci in $dir"
      (cd "$dir" && npm ci --no-audit --no-fund)
      cp "$dir/package-lock.json" "$dir/node_modules/.package-lock.json" 2>/dev/null || true
    fi
  fi
done
