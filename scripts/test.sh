#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Non-zero on any failure.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<'EOF'
usage: scripts/test.sh [--sanitize | --tsan] [-D<name>=<value>...] [-- <ctest arguments>]

Installs the Debian packages that are missing, builds and runs CTest; non-zero on any failure.

  --sanitize   AddressSanitizer and UndefinedBehaviorSanitizer build (build-asan/)
  --tsan       ThreadSanitizer build (build-tsan/); runs the tests labelled tsan
  -DNAME=VAL   passed to CMake, e.g. -DKX_WERROR=ON (warnings are errors)
  -h, --help   this text
  -- ARGS      everything after -- goes to ctest as it stands, e.g.
                 scripts/test.sh -- -L unit
                 scripts/test.sh -- -R 'KXSkin' -j4

Display tests run on a private Xvfb that the script starts and ends.
  KX_TEST_SCREEN=WxH      its screen size (default 1920x1080)
  KX_TEST_DISPLAY=:N      run them on that display instead (your desktop, say)
EOF
}

build_opts=()
ctest_opts=()
dir="$top/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) dir="$top/build-asan"; build_opts+=(--sanitize) ;;
    --tsan) dir="$top/build-tsan"; build_opts+=(--tsan); ctest_opts+=(-L tsan) ;;
    -D?*=*) build_opts+=("$1") ;;
    -h|--help) usage; exit 0 ;;
    --) shift; ctest_opts+=("$@"); break ;;
    *) echo "test.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "${build_opts[@]}"

# Fontconfig keeps its caches for the life of the process; the leak checker is told so.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$top/scripts/lsan.supp}"
# A sanitizer report ends the process it is found in, so the test fails.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export TSAN_OPTIONS="halt_on_error=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

# Display tests run on a private X server unless a display is named for them.
xvfb_pid=""
fdfile=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [ -n "$fdfile" ] && rm -f "$fdfile"
  true
}
trap cleanup EXIT
trap 'exit 130' INT TERM
if [ -n "${KX_TEST_DISPLAY:-}" ]; then
  export DISPLAY="$KX_TEST_DISPLAY"
else
  screen="${KX_TEST_SCREEN:-1920x1080}"
  case "$screen" in
    [0-9]*x[0-9]*x[0-9]*) ;;
    [0-9]*x[0-9]*) screen="${screen}x24" ;;
    *) echo "test.sh: KX_TEST_SCREEN=$screen is not WIDTHxHEIGHT" >&2; exit 2 ;;
  esac
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$fdfile" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$fdfile" ] || { echo "test.sh: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$fdfile")"
  echo "test.sh: display tests on Xvfb $DISPLAY ($screen)"
fi
export GDK_BACKEND=x11 NO_AT_BRIDGE=1

# A session bus of the run's own, ended with it, so nothing starts one per test and leaves it.
dbus_run=()
if command -v dbus-run-session >/dev/null 2>&1; then
  dbus_run=(dbus-run-session --)
fi
"${dbus_run[@]}" ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$(nproc)" "${ctest_opts[@]}"
