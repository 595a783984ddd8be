#!/usr/bin/env bash
# scripts/run.sh --headless where no session bus runs, as on a machine without a desktop
# session: the whole run passes, and once it has ended nothing of its session still runs
# (the bus it started, the accessibility bus, dconf, the programs).
#   run_session_test.sh <source root> <build tree> <work folder> <screenshot folder>
set -uo pipefail
top=$1 build=$2 work=$3 shots=$4

# The launcher's page is painted on the CPU, as in the other tests (Mesa's software GL on Xvfb
# now and then crashes WebKit's GPU painting threads).
export WEBKIT_SKIA_ENABLE_CPU_RENDERING="${WEBKIT_SKIA_ENABLE_CPU_RENDERING:-1}"
env -u DBUS_SESSION_BUS_ADDRESS "$top/scripts/run.sh" --headless --no-build --build "$build" --work "$work" \
  --shots "$shots"
rc=$?
[ "$rc" = 0 ] || exit "$rc"

# The session's processes all live in its private home.
left() {
  local d
  for d in /proc/[0-9]*; do
    { tr '\0' '\n' <"$d/environ"; } 2>/dev/null | grep -qx "HOME=$work/home" && echo "${d#/proc/}"
  done
  true
}
for _ in $(seq 100); do
  [ -z "$(left)" ] && exit 0
  sleep 0.1
done
echo "still running after the session ended:"
for pid in $(left); do
  echo "  $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
  kill "$pid" 2>/dev/null
done
exit 1
