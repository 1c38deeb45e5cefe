#!/usr/bin/env bash
# Formats the whole tree: the C++ with clang-format and the repository's .clang-format, the page
# (frontend/) and the scripts (e2e/, bench/) with the Prettier pinned in their lock files and the
# one .prettierrc.yaml at the root.
# format.sh --check changes nothing: it names every file that formatting would change and exits
# with 1 when there is any.
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
case "${1:-}" in
  "") ;;
  --check) check=true ;;
  *)
    echo "usage: scripts/format.sh [--check]" >&2
    exit 2
    ;;
esac

if ! command -v clang-format >/dev/null; then
  echo "format: clang-format is missing; scripts/setup.sh installs it" >&2
  exit 2
fi
for dir in frontend e2e; do
  if [[ ! -x "$dir/node_modules/.bin/prettier" ]]; then
    echo "format: $dir has no Prettier installed; scripts/setup.sh installs it" >&2
    exit 2
  fi
done

# Tracked files and new ones that git does not ignore, so build output and node_modules stay out.
mapfile -t cpp_files < <(git ls-files --cached --others --exclude-standard -- \
  '*.cpp' '*.hpp' '*.h' '*.cc' | sort -u)

status=0
if $check; then
  for file in "${cpp_files[@]}"; do
    # A file deleted in the working tree but still in the index has nothing to check.
    [[ -f "$file" ]] || continue
    if ! clang-format --style=file "$file" | cmp -s - "$file"; then
      echo "$file"
      status=1
    fi
  done
  # Prettier names each file it would change; it exits with 1 when there is one, 2 on an error.
  frontend/node_modules/.bin/prettier --list-different frontend || status=1
  e2e/node_modules/.bin/prettier --list-different e2e bench || status=1
  if ((status != 0)); then
    echo "format: the files above are not formatted; scripts/format.sh formats them" >&2
  fi
else
  existing=()
  for file in "${cpp_files[@]}"; do
    [[ -f "$file" ]] && existing+=("$file")
  done
  if ((${#existing[@]} > 0)); then
    clang-format --style=file -i "${existing[@]}"
  fi
  frontend/node_modules/.bin/prettier --write --log-level warn frontend
  e2e/node_modules/.bin/prettier --write --log-level warn e2e bench
fi
exit "$status"
