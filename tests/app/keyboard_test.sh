#!/usr/bin/env bash
# Keys and clicks in the dashboard on a virtual X display with a system tray.
#  1. The real executable (no measured connection here, so its header holds only Settings): Tab
#     reaches Settings and Return opens the settings window; Escape and Ctrl+W close that window;
#     Escape closes the popover.
#  2. The real popover window with a measured (simulated) connection: Tab and Shift+Tab walk Run
#     again, Settings, Advanced info, the explanation buttons and Copy diagnostics in order; a click on
#     an explanation button opens its popup and a second click closes it for good.
set -euo pipefail
exe="$1"
harness="$2"
source "$(dirname "$0")/session_lib.sh"
new_scratch
fail() { echo "FAIL: $*"; exit 1; }

install_app "$exe" dev # the popover's log lines reach app.log
make_home "$work/home"
use_home "$work/home"
start_display

dashboard_open() { [ -n "$(windows "$1" | awk '$4 == 340')" ]; }
settings_open() { [ -n "$(windows "$1" | awk '$4 == 560 && $5 == 446')" ]; }

# --- 1. the real executable -----------------------------------------------------------------------
start_tray
sleep 0.5
"$work/bin/corvane" >"$work/stdout" 2>&1 &
app=$!
pids+=($app)
wait_for '[ -n "$(windows $app | awk "\$4 <= 32 && \$5 <= 32")" ]' || { cat "$work/stdout"; fail "no icon in the tray"; }
read -r _ ix iy iw ih < <(windows $app | awk '$4 <= 32 && $5 <= 32' | head -1)
open_dashboard() {
  # A person clicks again after a moment. On an idle machine the script's click came within
  # milliseconds of the settings window closing and was lost (not seen on a loaded one).
  sleep 0.5
  xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
  wait_for 'dashboard_open $app' || fail "the dashboard did not open"
}

open_dashboard
xdotool key Tab Return
wait_for 'settings_open $app' || fail "Tab then Return did not open the settings window"
xdotool key Escape
wait_for '! settings_open $app' || fail "Escape left the settings window open"

open_dashboard
xdotool key Tab Return
wait_for 'settings_open $app' || fail "the settings window did not open again"
xdotool key ctrl+w
wait_for '! settings_open $app' || fail "Ctrl+W left the settings window open"

open_dashboard
xdotool key Escape
wait_for '! dashboard_open $app' || fail "Escape left the dashboard open"
log="$work/home/Library/Logs/Corvane/app.log"
wait_for 'grep -q "Popover closed | .*dismissal_reason=outside_interaction" "$log" 2>/dev/null' ||
  { grep Popover "$log"; fail "no close line for Escape"; }
kill -TERM "$app"
wait "$app" || fail "the executable did not end cleanly"

# --- 2. the popover with a measured connection -----------------------------------------------------
(cd "$work" && exec "$harness") >"$work/harness" 2>"$work/harness.err" &
harness_pid=$!
pids+=($harness_pid)
wait_for 'grep -q "^ready" "$work/harness"' || { cat "$work/harness" "$work/harness.err"; fail "the harness did not start"; }
wait_for 'dashboard_open $harness_pid' || fail "the harness's dashboard did not open"
focus_lines() { grep -c "^focus: " "$work/harness" || true; }
# Presses one key and answers with the name of the control that has the focus afterwards.
press() {
  local before
  before=$(focus_lines)
  xdotool key "$1"
  wait_for '[ "$(focus_lines)" -gt "$before" ]' || fail "$1 moved the focus nowhere"
  grep "^focus: " "$work/harness" | tail -1 | sed 's/^focus: \(.*\) @ .*/\1/'
}

walked=""
for _ in 1 2 3; do walked+="$(press Tab);"; done
[ "$walked" = "Run again;Settings;Advanced info;" ] || fail "Tab went $walked"
read -r _ _ _ _ height_before < <(windows $harness_pid | awk '$4 == 340' | head -1)
xdotool key Return
wait_for '[ "$(windows $harness_pid | awk "\$4 == 340 {print \$5}" | head -1)" -gt "$height_before" ]' ||
  fail "Return on Advanced info did not open the tray"

expected="About Likely issue source;About Captive portal;About VPN or tunnel;About SNR;About Signal and noise;"
expected+="About Band;About Channel width;About PHY rate;About Router ping;About Loaded latency;"
expected+="About DNS response;About ISP/public ping;About Packet loss to router;About Packet loss to internet;"
expected+="Copy diagnostics;Run again;"
walked=""
for _ in $(seq 1 16); do walked+="$(press Tab);"; done
[ "$walked" = "$expected" ] || fail "Tab went $walked"
[ "$(press shift+Tab)" = "Copy diagnostics" ] || fail "Shift+Tab from Run again did not wrap to Copy diagnostics"
[ "$(press shift+Tab)" = "About Packet loss to internet" ] || fail "Shift+Tab did not go back"

# The explanation button that has the focus now, where it is on screen (the tray has scrolled to it).
read -r bx by < <(grep "^focus: " "$work/harness" | tail -1 | sed 's/.* @ //')
xdotool mousemove "$bx" "$by" click 1
wait_for '[ "$(grep -c "^popup shown: Packet loss to internet" "$work/harness")" -eq 1 ]' || fail "a click did not open the explanation"
wait_for '[ -n "$(windows $harness_pid | awk "\$4 == 250")" ]' || fail "no explanation window on screen"
xdotool click 1
wait_for 'grep -q "^popup hidden: Packet loss to internet" "$work/harness"' || fail "a second click did not close the explanation"
sleep 0.5  # room for a reopening, which must not come
[ "$(grep -c "^popup shown: " "$work/harness")" -eq 1 ] || fail "the second click reopened the explanation"
[ -z "$(windows $harness_pid | awk '$4 == 250')" ] || fail "the explanation is still on screen"
dashboard_open $harness_pid || fail "the second click closed the dashboard too"

xdotool key Escape
wait_for 'grep -q "^popover closed" "$work/harness"' || fail "Escape did not close the harness's popover"
echo "keyboard test passed"
