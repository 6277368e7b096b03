#!/usr/bin/env bash
# The real executable meeting the desktop: without a display it says so and exits non-zero (no
# core dump); on a virtual X display it waits for a tray that starts after it; a second launch hands
# over to the running instance, which opens its dashboard; Ctrl+, opens the settings and Ctrl+Q
# quits from its windows.
set -euo pipefail
exe="$1"
source "$(dirname "$0")/session_lib.sh"
new_scratch

install_app "$exe" dev # the popover's log lines reach app.log
make_home "$work/home"
use_home "$work/home"
log="$work/home/Library/Logs/Corvane/app.log"

# --- no display -----------------------------------------------------------------------------------
expect_refusal() {
  local what="$1" detail="$2"
  shift 2
  local status=0
  (cd "$work" && ulimit -c unlimited && env "$@" "$work/bin/corvane" >"$work/out" 2>&1) || status=$?
  [ "$status" -ne 0 ] || { echo "FAIL ($what): exit status 0"; exit 1; }
  [ "$status" -lt 128 ] || { echo "FAIL ($what): ended by signal $((status - 128))"; cat "$work/out"; exit 1; }
  grep -q "Corvane needs a graphical desktop session with a system tray, but $detail" "$work/out" ||
    { echo "FAIL ($what): no plain message"; cat "$work/out"; exit 1; }
  if grep -q "Reinstalling" "$work/out"; then echo "FAIL ($what): Qt's advice leaked"; cat "$work/out"; exit 1; fi
  if ls "$work"/core* >/dev/null 2>&1; then echo "FAIL ($what): core dumped"; exit 1; fi
}
expect_refusal "no display" "no display was found" -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM
# A display nobody serves: Qt's platform plugin fails inside the application's construction.
for n in $(seq 90 99); do [ -e "/tmp/.X11-unix/X$n" ] || { unused=":$n"; break; }; done
expect_refusal "dead display" "could not connect to display $unused" -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$unused"

# --- one instance ---------------------------------------------------------------------------------
# The first instance starts before the panel, as it may at login, and waits for the tray.
start_display
"$work/bin/corvane" >"$work/first.out" 2>&1 &
first=$!
pids+=($first)
wait_for 'grep -q "no system tray yet" "$work/first.out"' || { echo "FAIL: no word of the missing tray"; cat "$work/first.out"; exit 1; }
start_tray
wait_for '[ -n "$(tray_icon)" ]' || { echo "FAIL: no icon in the tray"; cat "$work/first.out"; exit 1; }
[ -z "$(dashboard)" ] || { echo "FAIL: the dashboard opened by itself"; exit 1; }

"$work/bin/corvane" >"$work/second.out" 2>&1 &
second=$!
wait_for '! kill -0 $second 2>/dev/null' || { echo "FAIL: the second launch keeps running"; kill "$second"; exit 1; }
status=0
wait "$second" || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: the second launch exited with $status"; cat "$work/second.out"; exit 1; }
wait_for '[ -n "$(dashboard)" ]' || { echo "FAIL: the running instance did not open its dashboard"; windows; exit 1; }
[ "$(windows | awk '$4 <= 32 && $5 <= 32' | wc -l)" -eq 1 ] || { echo "FAIL: a second tray icon"; windows; exit 1; }
kill -0 "$first" || { echo "FAIL: the first instance ended"; exit 1; }
grep -q "Showing popover | reason=user" "$log" || { echo "FAIL: no show line in app.log"; cat "$log"; exit 1; }

# --- keys -----------------------------------------------------------------------------------------
# The open dashboard holds the keyboard.
xdotool key ctrl+comma
wait_for '[ -n "$(settings_window)" ]' || { echo "FAIL: Ctrl+, did not open the settings"; windows; exit 1; }
# A click on the empty desktop closes the dashboard; the settings window then takes the keys.
xdotool mousemove 20 700 click 1
wait_for '[ -z "$(dashboard)" ]' || { echo "FAIL: the dashboard stayed open"; exit 1; }
read -r settings _ < <(settings_window)
xdotool windowfocus --sync "$settings"
xdotool key ctrl+q
wait_for '! kill -0 $first 2>/dev/null' || { echo "FAIL: Ctrl+Q did not quit"; exit 1; }
status=0
wait "$first" || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status after Ctrl+Q"; cat "$work/first.out"; exit 1; }
echo "desktop test passed"
