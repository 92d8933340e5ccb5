#!/usr/bin/env bash
# Checks that the program's folders are layers: each folder includes headers
# only from itself and from the folders listed before it below, never from
# tests/ or a folder above it, so the include graph has no cycle. Also checks
# that platform/ keeps its sources in its facility folders. Lists every
# offending include and exits non-zero if there was one.
set -euo pipefail
cd "$(dirname "$0")/.."

# Lowest layer first; the root CMakeLists.txt and platform/CMakeLists.txt add
# the folders in this order.
layers=(platform/text platform/os platform/net platform/cd platform/batch platform/gui
        accurate base cdda extractor encoders tags drives app pipeline program)

rank_of() {
  local i
  for i in "${!layers[@]}"; do
    if [ "${layers[$i]}" = "$1" ]; then
      echo "$i"
      return
    fi
  done
  echo -1
}

status=0

mapfile -t loose < <(git ls-files 'platform/*' | grep -E '^platform/[^/]+\.(c|cc|cpp|h|hpp)$' || true)
if [ "${#loose[@]}" -gt 0 ]; then
  echo "check_layers: source files at the top of platform/ (each belongs in a facility folder):" >&2
  printf '  %s\n' "${loose[@]}" >&2
  status=1
fi

for i in "${!layers[@]}"; do
  layer=${layers[$i]}
  while IFS= read -r hit; do
    file=${hit%%:*}
    header=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$hit")
    case $header in
      */*) ;;
      *) continue ;; # beside the including file
    esac
    folder=${header%%/*}
    if [ "$folder" = platform ]; then
      rest=${header#platform/}
      folder=platform/${rest%%/*}
    fi
    rank=$(rank_of "$folder")
    if [ "$rank" -lt 0 ] || [ "$rank" -gt "$i" ]; then
      echo "check_layers: $file (layer $layer) includes $header from $folder" >&2
      status=1
    fi
  done < <(git grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' -- "$layer/" || true)
done

if [ "$status" -ne 0 ]; then
  echo "check_layers: the layers, lowest first: ${layers[*]}" >&2
fi
exit "$status"
