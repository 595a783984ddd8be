#!/usr/bin/env bash
# Configures and builds into build/ (build-asan/ or build-tsan/ with --sanitize or --tsan).
# -D<name>=<value> arguments go to CMake as they stand (-DKX_WERROR=ON: warnings are errors).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

dir="$top/build"
opts=()
for a in "$@"; do
  case "$a" in
    --sanitize) dir="$top/build-asan"; opts+=(-DKX_SANITIZE=ON) ;;
    --tsan) dir="$top/build-tsan"; opts+=(-DKX_TSAN=ON) ;;
    -D?*=*) opts+=("$a") ;;
    *) echo "build.sh: unknown option $a" >&2; exit 2 ;;
  esac
done

cmake -S "$top" -B "$dir" -G Ninja "${opts[@]}"
cmake --build "$dir" -j "$(nproc)"
echo "$dir"
