#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Non-zero on any failure.
#   --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build
#   --tsan      ThreadSanitizer build (the threaded tests)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

"$top/scripts/install-deps.sh"

dir="$top/build"
ctest_opts=()
for a in "$@"; do
  case "$a" in
    --sanitize) dir="$top/build-asan" ;;
    --tsan) dir="$top/build-tsan"; ctest_opts+=(-L tsan) ;;
  esac
done

"$top/scripts/build.sh" "$@"
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$(nproc)" "${ctest_opts[@]}"
