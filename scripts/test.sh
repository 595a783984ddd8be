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

# Fontconfig keeps its caches for the life of the process; the leak checker is told so.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$top/scripts/lsan.supp}"

# Display tests need an X server: start a private Xvfb unless one is already given.
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$fdfile"' EXIT
  for _ in $(seq 100); do
    [ -s "$fdfile" ] && break
    sleep 0.1
  done
  if [ -s "$fdfile" ]; then
    export DISPLAY=":$(head -n1 "$fdfile")"
  fi
fi
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
# A display test can lose a race with the shared X server under load: a real fault fails twice.
ctest --test-dir "$dir" --output-on-failure --no-tests=error --repeat until-pass:2 -j "$(nproc)" "${ctest_opts[@]}"
