# The non-interactive path of scripts/run.sh --headless (sourced by it): setup, launcher start,
# install of the demo game through the page, the patch to 1.1, start of the game, repair,
# uninstall, with a screenshot of each step. Input goes to the real windows as X events.
#
# Uses from run.sh: setup, home, work, shots, appkey, game_name, session, session_pids, say, fail.

shot_no=0
shot() {
  shot_no=$((shot_no + 1))
  local f
  f=$(printf '%s/%02d-%s.png' "$shots" "$shot_no" "$1")
  import -window root "$f" 2>/dev/null && say "screenshot $f"
}

# The first visible window of a process, waited for up to $2 seconds.
window_of_pid() {
  local w i
  for i in $(seq $(($2 * 4))); do
    w=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n1 || true)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.25
  done
  return 1
}

# The first visible window whose title matches, waited for up to $2 seconds.
window_named() {
  local w i
  for i in $(seq $(($2 * 4))); do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.25
  done
  return 1
}

# Session processes running the program named $1 (or its self-copy $1.bin).
pids_of() {
  local pid exe
  for pid in $(session_pids); do
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null || true)
    case "${exe##*/}" in "$1"|"$1.bin") echo "$pid" ;; esac
  done
  true
}

# The first visible window of any session process of program $1, up to $2 seconds.
window_of_program() {
  local pid w i
  for i in $(seq "$2"); do
    for pid in $(pids_of "$1"); do
      w=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1 || true)
      [ -n "$w" ] && { echo "$w"; return 0; }
    done
    sleep 1
  done
  return 1
}

# Clicks a point given in a skin's design coordinates (design width $2) of window $1.
click_design() {
  local w=$1 design=$2 x=$3 y=$4 WIDTH=0 HEIGHT=0 X=0 Y=0 SCREEN=0 WINDOW=0
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove --window "$w" $((x * WIDTH / design)) $((y * WIDTH / design)) click 1
  sleep 0.5
}

# Page points in the launcher window, measured on the page (dest/) at the main window's size for
# a 1920x1080 screen (1207x676) with the demo catalogue; scaled for another window size.
page_click() {
  local w=$1 WIDTH=0 HEIGHT=0 X=0 Y=0 SCREEN=0 WINDOW=0 px py
  eval "$(xdotool getwindowgeometry --shell "$w")"
  case "$2" in
    mainAction) px=977; py=619 ;;
    installConfirm) px=801; py=448 ;;
    moreBtn) px=1148; py=619 ;;
    menuCheckUpdate) px=1057; py=382 ;;
    menuRepair) px=1057; py=416 ;;
    *) fail "unknown page point $2" ;;
  esac
  xdotool mousemove --window "$w" $((px * WIDTH / 1207)) $((py * HEIGHT / 676)) click 1
  sleep 1
}

# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
  local i
  for i in $(seq "$2"); do
    eval "$1" && return 0
    sleep 1
  done
  return 1
}

installed_game() { find "$home" -path "$work/setup" -prune -o -name game.txt -print 2>/dev/null | head -n1; }
game_version() {
  local g
  g=$(installed_game)
  [ -n "$g" ] && "$(dirname "$g")/kestrune" --version 2>/dev/null
}

drive_all() {
  local w setup_pid launcher_dir game_dir served

  say "step 1: setup"
  KX_DEMO_SESSION="$session" "$setup" &
  setup_pid=$!
  w=$(window_of_pid "$setup_pid" 30) || fail "the setup shows no window"
  sleep 1
  shot setup
  click_design "$w" 760 54 372   # btn_privacy
  shot setup-consent
  click_design "$w" 760 650 388  # btn_install
  # Had the box been checked already, the click above cleared it and the setup asks again.
  local alert
  alert=$(xdotool search --onlyvisible --pid "$setup_pid" 2>/dev/null | grep -vx "$w" | head -n1 || true)
  if [ -n "$alert" ]; then
    shot setup-privacy-alert
    click_design "$alert" 323 249 144  # alert_privacy_btn_confirm
  fi
  shot setup-installing
  wait_for '! kill -0 "$setup_pid" 2>/dev/null' 60 || { shot setup-failed; fail "the setup did not end within 60 s"; }
  wait "$setup_pid" || true
  launcher_dir=$(find "$home" -path "$work/setup" -prune -o -name KXLauncher -type f -print | head -n1)
  [ -n "$launcher_dir" ] || fail "the setup installed no KXLauncher below $home"
  launcher_dir=$(dirname "$launcher_dir")
  for f in KXLauncher KXUpdate KXUninstall launcher.ini GameInfo.ini dest/index.html; do
    [ -e "$launcher_dir/$f" ] || fail "the launcher folder lacks $f"
  done
  say "installed into $launcher_dir"

  say "step 2: launcher start"
  w=$(window_of_program KXLauncher 30) || fail "the launcher shows no window"
  shot launcher-loading
  wait_for '[ -f "$launcher_dir/dest/gamesFileList.json" ]' 60 || { shot resources-failed; fail "the launcher fetched no game resources within 60 s"; }
  sleep 3
  w=$(window_of_program KXLauncher 30) || { shot main-failed; fail "the launcher's main window is missing"; }
  shot launcher-main

  say "step 3: install of $game_name through the page"
  page_click "$w" mainAction
  sleep 1
  shot install-dialog
  page_click "$w" installConfirm
  wait_for '[ -n "$(installed_game)" ]' 60 || { shot install-failed; fail "the game was not installed within 60 s"; }
  game_dir=$(dirname "$(installed_game)")
  shot installed
  say "$(game_version) installed into $game_dir"

  say "step 4: patch update to 1.1"
  # The install dialog asks for automatic updates by default; otherwise the page offers the update.
  if ! wait_for '[ "$(game_version)" = "$game_name 1.1" ]' 30; then
    page_click "$w" moreBtn
    page_click "$w" menuCheckUpdate
    sleep 3
    page_click "$w" mainAction
    wait_for '[ "$(game_version)" = "$game_name 1.1" ]' 60 || { shot update-failed; fail "no patch to 1.1 within 60 s"; }
  fi
  shot patched

  say "step 5: start of the game"
  page_click "$w" mainAction
  local gw
  gw=$(window_named "^$game_name 1\\.1\$" 30) || { shot start-failed; fail "the game did not start"; }
  sleep 1
  shot game-running
  xdotool windowfocus --sync "$gw" key Escape 2>/dev/null || xdotool key --window "$gw" Escape
  sleep 2

  say "step 6: repair"
  served="$work/www/game/$appkey/GameVersion/Game_1.1"
  printf 'damaged' >"$game_dir/data/world.dat"
  rm -f "$game_dir/data/music.dat"
  page_click "$w" moreBtn
  shot repair-menu
  page_click "$w" menuRepair
  wait_for 'cmp -s "$game_dir/data/world.dat" "$served/data/world.dat" && cmp -s "$game_dir/data/music.dat" "$served/data/music.dat"' 60 \
    || { shot repair-failed; fail "the repair did not restore the game within 60 s"; }
  shot repaired

  say "step 7: uninstall"
  local pid
  for pid in $(pids_of KXLauncher); do kill "$pid" 2>/dev/null || true; done
  wait_for '[ -z "$(pids_of KXLauncher)" ]' 30 || { shot launcher-end-failed; fail "the launcher did not end within 30 s"; }
  KX_DEMO_SESSION="$session" "$launcher_dir/KXUninstall" &
  w=$(window_of_program KXUninstall 30) || fail "the uninstaller shows no window"
  sleep 1
  shot uninstall
  click_design "$w" 760 58 338   # chk_del_games
  click_design "$w" 760 650 360  # btn_uninstall
  shot uninstalling
  wait_for '[ ! -e "$launcher_dir/KXLauncher" ]' 60 || { shot uninstall-failed; fail "the launcher folder stayed after 60 s"; }
  shot uninstalled
  click_design "$w" 760 650 360  # btn_goodbye
  wait_for '[ -z "$(pids_of KXUninstall)" ]' 30 || true
  [ ! -e "$game_dir/kestrune" ] || fail "the game stayed installed after the uninstall"
  say "done: every step passed; screenshots in $shots"
}
