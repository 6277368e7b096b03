#!/usr/bin/env bash
# The "With label" style in an XEmbed tray that honours the icon window's width (trayer): the icon
# docks wider than it is tall, so the label keeps its own size, and a click still opens the dashboard.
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
sleep 0.5
"$work/bin/corvane" >"$work/stdout" 2>&1 &
pids+=($!)

# The labelled image is the symbol, a gap and the pill: well over 40 points wide, 18 high.
wait_for '[ -n "$(windows | awk "\$4 >= 40 && \$5 <= 32")" ]' || { echo "FAIL: no wide icon in the tray"; windows; cat "$work/stdout"; exit 1; }
read -r _ ix iy iw ih < <(windows | awk '$4 >= 40 && $5 <= 32' | head -1)
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
wait_for '[ -n "$(windows | awk "\$4 == 340")" ]' || { echo "FAIL: the dashboard did not open"; windows; exit 1; }
echo "tray label test passed (icon ${iw}x${ih})"
