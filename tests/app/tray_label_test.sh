#!/usr/bin/env bash
# The "With label" style in an XEmbed tray that honours the icon window's width (trayer): the icon
# docks wider than it is tall, so the label keeps its own size, a click still opens the dashboard, and
# after the tray restarts the icon docks at its own width again.
set -euo pipefail
exe="$1"
source "$(dirname "$0")/session_lib.sh"
new_scratch
make_home "$work/home"
printf 'settings.menuBarStatusStyle=withLabel\n' >>"$work/home/.config/Corvane/Corvane.ini"
use_home "$work/home"
install_app "$exe"
start_display
# No session bus: the XEmbed tray is the only host.
unset DBUS_SESSION_BUS_ADDRESS
start_tray
tray=${pids[-1]}
sleep 0.5
"$work/bin/corvane" >"$work/stdout" 2>&1 &
pids+=($!)

# The labelled image is the symbol, a gap and the pill: well over 40 points wide, 18 high.
wait_for '[ -n "$(windows | awk "\$4 >= 40 && \$5 <= 32")" ]' || { echo "FAIL: no wide icon in the tray"; windows; cat "$work/stdout"; exit 1; }
read -r _ ix iy iw ih < <(windows | awk '$4 >= 40 && $5 <= 32' | head -1)
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
wait_for '[ -n "$(windows | awk "\$4 == 340")" ]' || { echo "FAIL: the dashboard did not open"; windows; exit 1; }

# The tray restarts (a panel crashed or was replaced): the icon docks at its own width again.
xdotool key Escape
wait_for '[ -z "$(windows | awk "\$4 == 340")" ]' || { echo "FAIL: Escape left the dashboard open"; exit 1; }
kill "$tray"
wait "$tray" 2>/dev/null || true
wait_for '[ -z "$(windows | awk "\$5 <= 32")" ]' || { echo "FAIL: the icon stayed with no tray"; windows; exit 1; }
start_tray
wait_for '[ -n "$(windows | awk "\$4 >= 40 && \$5 <= 32")" ]' || { echo "FAIL: after the tray restarted the icon docked square"; windows; exit 1; }
read -r _ _ _ rw rh < <(windows | awk '$4 >= 40 && $5 <= 32' | head -1)
echo "tray label test passed (icon ${iw}x${ih}, after the tray restarted ${rw}x${rh})"
