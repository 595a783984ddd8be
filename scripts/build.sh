#!/usr/bin/env bash
# Configures and builds into build/ (build-asan/ or build-tsan/ with --sanitize or --tsan).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

dir="$top/build"
opts=()
for a in "$@"; do
  case "$a" in
    --sanitize) dir="$top/build-asan"; opts+=(-DKX_SANITIZE=ON) ;;
    --tsan) dir="$top/build-tsan"; opts+=(-DKX_TSAN=ON) ;;
    *) echo "build.sh: unknown option $a" >&2; exit 2 ;;
  esac
done

cmake -S "$top" -B "$dir" -G Ninja "${opts[@]}"
cmake --build "$dir" -j "$(nproc)"
echo "$dir"
