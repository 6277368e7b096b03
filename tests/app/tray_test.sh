#!/usr/bin/env bash
# Runs the real executable on a virtual X display with a system tray: the icon docks in the tray,
# a click opens the dashboard under it, a second click closes it, two quick clicks close and reopen
# it, and SIGTERM ends the process.
set -euo pipefail
exe="$1"
source "$(dirname "$0")/session_lib.sh"
new_scratch
make_home "$work/home"
use_home "$work/home"
install_app "$exe" dev # the popover's log lines reach app.log
start_display
start_tray
sleep 0.5
"$work/bin/corvane" >"$work/stdout" 2>&1 &
app=$!
pids+=($app)

wait_for '[ -n "$(windows | awk "\$4 <= 32 && \$5 <= 32")" ]' || { echo "FAIL: no icon in the tray"; cat "$work/stdout"; exit 1; }
read -r _ ix iy iw ih < <(windows | awk '$4 <= 32 && $5 <= 32' | head -1)
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
wait_for '[ -n "$(windows | awk "\$4 == 340")" ]' || { echo "FAIL: the dashboard did not open"; windows; exit 1; }
read -r _ px py _ _ < <(windows | awk '$4 == 340' | head -1)
[ "$py" -ge $((iy + ih)) ] || { echo "FAIL: the dashboard opened at y=$py, not under the icon (y=$iy)"; exit 1; }

xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
wait_for '[ -z "$(windows | awk "\$4 == 340")" ]' || { echo "FAIL: a second click left the dashboard open"; exit 1; }

log="$work/home/Library/Logs/Corvane/app.log"
wait_for 'grep -q "Popover closed" "$log" 2>/dev/null' || { echo "FAIL: no close line in app.log"; cat "$log"; exit 1; }
grep -q "Showing popover | reason=user" "$log" || { echo "FAIL: no show line in app.log"; cat "$log"; exit 1; }
grep -q "Popover closed | .*dismissal_reason=explicit_collapse" "$log" || { echo "FAIL: wrong dismissal"; grep Popover "$log"; exit 1; }

# Two quick clicks on the icon of the open dashboard close it and open it again: the second one comes
# within the double-click time of the first, which the closing popover took.
xdotool click 1
wait_for '[ -n "$(dashboard)" ]' || { echo "FAIL: the dashboard did not open again"; windows; exit 1; }
# A moment with the dashboard open first, so the first of the two is not itself a double click.
sleep 1
xdotool click 1 sleep 0.2 click 1
wait_for '[ "$(grep -c "Showing popover" "$log")" -ge 3 ]' || { echo "FAIL: the quick second click did not reopen the dashboard"; grep Popover "$log"; exit 1; }
[ "$(grep -c "Popover closed" "$log")" -ge 2 ] || { echo "FAIL: the first quick click did not close the dashboard"; grep Popover "$log"; exit 1; }
wait_for '[ -n "$(dashboard)" ]' || { echo "FAIL: no dashboard after the quick clicks"; windows; exit 1; }

kill -TERM "$app"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status after SIGTERM"; exit 1; }
echo "tray test passed"
