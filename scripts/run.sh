#!/usr/bin/env bash
# Runs the whole system against a demo resource server on this machine.
#
#   scripts/run.sh             installs what is missing, builds, serves the demo tree with nginx on
#                              127.0.0.1, installs the system with KXSetup into a private home and
#                              runs it on your display; the server stops when the launcher ends
#   scripts/run.sh --headless  the same on a private Xvfb, driven without a person, with a
#                              screenshot of each step
#
# Options:
#   --no-build     use the existing build tree (no package install, no build)
#   --build DIR    the build tree (default build/)
#   --work DIR     the private folder (default <build>/demo); emptied at every run
#   --shots DIR    where --headless puts its screenshots (default <work>/screenshots)
#   --serve-check  only generate the tree, serve it and check it with curl, then stop
#   -h, --help     this text
#
# Where no session bus runs, the programs get one of their own, ended with the session.
#
# Exit codes: 0 done; 1 a step failed; 2 a program is not built yet (what could be done was done).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# The comment above, from its second line to the exit codes.
usage() { sed -n '2,/^# Exit codes/s/^# \{0,1\}//p' "$0"; }

headless=0
build_it=1
build="$top/build"
work=""
shots=""
serve_check=0
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) headless=1 ;;
    --no-build) build_it=0 ;;
    --serve-check) serve_check=1 ;;
    --build) build=$(realpath -m "$2"); shift ;;
    --work) work=$(realpath -m "$2"); shift ;;
    --shots) shots=$(realpath -m "$2"); shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
work=${work:-$build/demo}
shots=${shots:-$work/screenshots}

say() { printf 'run.sh: %s\n' "$*"; }
fail() { printf 'run.sh: FAILED: %s\n' "$*" >&2; exit 1; }

if [ "$build_it" = 1 ]; then
  "$top/scripts/install-deps.sh"
  "$top/scripts/build.sh"
fi
[ -x "$build/tests/kx_make_demo_tree" ] || fail "$build/tests/kx_make_demo_tree is missing (build first)"

# The private folder: the served tree, nginx's own files, the setup and the home it installs into.
case "$work" in
  ""|/|"$HOME"|"$top") fail "refusing to use $work as the private folder" ;;
esac
rm -rf -- "$work"
mkdir -p "$work"/{www,nginx/tmp,setup,home} "$shots"
umask 022

# Everything started here is ended by its own id when the script ends.
nginx_pid=""
xvfb_pid=""
bus_pid=""
run_dir=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  if [ -n "$bus_pid" ]; then
    kill "$bus_pid" 2>/dev/null && wait "$bus_pid" 2>/dev/null
    # What the bus started for the session (the accessibility bus, dconf) goes with it.
    for pid in $(session_pids); do kill "$pid" 2>/dev/null; done
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$run_dir" ] && rm -rf -- "$run_dir"
  true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A free port on the loopback address.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
base="http://127.0.0.1:$port"

# The served launcher files are the stripped programs the setup carries.
"$build/tests/kx_make_demo_tree" --base-url "$base" --programs "$build/carried" \
  --game-program "$build/tests/kx_demo_game" --dest "$top/dest" \
  --launcher-ini "$work/setup/launcher.ini" "$work/www" >"$work/tree.txt"
info() { sed -n "s/^$1=//p" "$work/tree.txt"; }
appkey=$(info appkey)
game_name=$(info game_name)
say "demo tree written to $work/www (launcher programs: $(info launcher_programs))"

# nginx with a configuration of our own: in the foreground as one process (no workers that would
# change user), every file it writes inside the private folder, listening on the loopback only.
ngx="$work/nginx"
cat >"$ngx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $ngx/nginx.pid;
error_log $ngx/error.log info;
events { worker_connections 256; }
http {
  access_log $ngx/access.log;
  client_body_temp_path $ngx/tmp/body;
  proxy_temp_path $ngx/tmp/proxy;
  fastcgi_temp_path $ngx/tmp/fastcgi;
  uwsgi_temp_path $ngx/tmp/uwsgi;
  scgi_temp_path $ngx/tmp/scgi;
  types {
    text/html html; text/css css; application/javascript js; application/json json;
    image/svg+xml svg; image/png png; application/zip zip; text/plain txt ini;
  }
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    autoindex off;
    location / { try_files \$uri =404; }
  }
}
EOF
command -v nginx >/dev/null || PATH="$PATH:/usr/sbin"
command -v nginx >/dev/null || fail "nginx is not installed (scripts/install-deps.sh installs it)"
nginx -p "$ngx" -e "$ngx/error.log" -c "$ngx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -fsS -o /dev/null "$base/launcher/LauncherVersion/version" 2>/dev/null && break
  kill -0 "$nginx_pid" 2>/dev/null || fail "nginx did not start (see $ngx/error.log)"
  sleep 0.1
done

# The served tree as the engine will ask for it.
check() {
  curl -fsS -o /dev/null "$base/$1" || fail "the server does not serve /$1"
}
for p in launcher/LauncherVersion/version base/ResourceVersion/baseFileList.json base/ResourceVersion/index.html \
         games/ResourceVersion/gamesFileList.json games/ResourceVersion/config/games.json \
         "game/$appkey/InstallVersion/version" "game/$appkey/InstallVersion/InstallPage_1.0/intallinfo_1.0.ini" \
         "game/$appkey/GameVersion/version" "game/$appkey/AutoPatch/AutoPatch.ini"; do
  check "$p"
done
say "serving $base (nginx pid $nginx_pid, logs in $ngx)"
say "game $game_name ($appkey): install $(curl -fsS "$base/game/$appkey/InstallVersion/version" | tr -d '\r\n')," \
    "current $(curl -fsS "$base/game/$appkey/GameVersion/version" | tr -d '\r\n')"

[ "$serve_check" = 1 ] && exit 0

# The programs the rest needs.
missing=()
for p in KXSetup KXLauncher KXUpdate KXUninstall; do
  [ -x "$build/$p" ] || missing+=("$p")
done
[ -f "$build/KXSetup.manifest" ] && [ -x "$build/kx_setup_pack" ] || missing+=("kx_setup_pack with KXSetup.manifest")
if [ ${#missing[@]} -gt 0 ]; then
  say "not built yet: ${missing[*]}"
  say "the demo tree was generated and served; the system cannot be installed without these programs"
  exit 2
fi

# A copy of the setup that carries launcher.ini (pointing at this server), the launcher's repair
# info of the served version (so no launcher update is due) and the demo game.
setup="$work/setup/KXSetup"
cp "$build/KXSetup" "$setup"
{
  grep -v -P '^(file\t(launcher\.ini|GameInfo\.ini)\t|string\t(184|185|186|113)\t)' "$build/KXSetup.manifest"
  printf 'file\tlauncher.ini\t%s\n' "$work/setup/launcher.ini"
  printf 'file\tGameInfo.ini\t%s\n' "$(info launcher_gameinfo)"
  printf 'string\t184\tappkey\t%s\n' "$appkey"
  printf 'string\t186\tgamename\t%s\n' "$game_name"
  printf 'string\t185\tregeditpath\t%s\n' "$(info game_reg_path)"
  printf 'string\t113\tpackagesize\t@carried-size\n'
} >"$work/setup/KXSetup.manifest"
"$build/kx_setup_pack" "$setup" "$work/setup/KXSetup.manifest" >/dev/null || fail "could not pack $setup"

# The private home: every program finds its settings, registry, shortcuts and temporary files
# below it, so nothing of the real user is touched.
home="$work/home"
mkdir -p "$home"/{.config,.local/share,.local/state,.cache,tmp,Desktop}
# The instance sockets live in the runtime folder, and a Unix socket path has room for 107
# bytes only: a short private folder, whatever the depth of the work folder.
run_dir=$(mktemp -d /tmp/kxrun.XXXXXX)
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$run_dir" \
  XDG_DESKTOP_DIR="$home/Desktop" TMPDIR="$home/tmp" KX_REGISTRY_DIR="$home/.config/kxlauncher/registry"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
# Every program started for the session carries this mark, and the launcher, the updater and
# the game inherit it, so the script knows when the last of the system's programs has ended.
session="kxdemo-$$-$port"
in_session() { KX_DEMO_SESSION="$session" "$@"; }

session_pids() {
  local d
  for d in /proc/[0-9]*; do
    { tr '\0' '\n' <"$d/environ"; } 2>/dev/null | grep -qx "KX_DEMO_SESSION=$session" && echo "${d#/proc/}"
  done
  true
}
# Without a session bus the programs' libraries would start one each (and leave it running):
# the session gets a bus of its own. Without a display, so nothing is announced on the X server.
start_session_bus() {
  [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 0
  command -v dbus-daemon >/dev/null || return 0
  local address="$work/session-bus.address"
  KX_DEMO_SESSION="$session" env -u DISPLAY dbus-daemon --session --nofork --print-address=3 3>"$address" &
  bus_pid=$!
  for _ in $(seq 100); do
    [ -s "$address" ] && break
    kill -0 "$bus_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$address" ] || fail "the session bus did not start"
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$address")
  export DBUS_SESSION_BUS_ADDRESS
  say "session bus $DBUS_SESSION_BUS_ADDRESS (pid $bus_pid)"
}
start_session_bus

# Waits while any of the system's programs (KXSetup, KXLauncher, KXUpdate, KXUninstall and
# their self-copies) of the session runs.
wait_session_end() {
  local pid exe busy
  while :; do
    busy=0
    for pid in $(session_pids); do
      exe=$(readlink "/proc/$pid/exe" 2>/dev/null || true)
      case "${exe##*/}" in KX*) busy=1 ;; esac
    done
    [ "$busy" = 0 ] && return 0
    sleep 1
  done
}

if [ "$headless" = 0 ]; then
  [ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run on a desktop or use --headless"
  say "starting the setup on $DISPLAY; install, and the launcher starts with $game_name"
  in_session "$setup" || true
  wait_session_end
  say "the launcher has ended; stopping the server"
  exit 0
fi

# Headless: a private X server and the driver.
fdfile="$work/xvfb.display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$fdfile" ] && break
  sleep 0.1
done
[ -s "$fdfile" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$fdfile")"
# shellcheck source=scripts/run-drive.sh
. "$top/scripts/run-drive.sh"
drive_all
