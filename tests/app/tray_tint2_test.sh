#!/usr/bin/env bash
# The label style in tint2 (Debian's package), an XEmbed tray that keeps its slots square: at the
# first docking and after each of several restarts of the tray, the slot shows the labelled square
# form (the grey "Offline" badge), not the bare symbol the wide image starts with.
set -euo pipefail
exe="$1"
source "$(dirname "$0")/session_lib.sh"
new_scratch
make_home "$work/home"
printf 'settings.menuBarStatusStyle=withLabel\n' >>"$work/home/.config/Corvane/Corvane.ini"
use_home "$work/home"
install_app "$exe"
start_display
# A bus of its own (tint2 waits for one), with no StatusNotifierItem watcher: the XEmbed tray is
# the only host.
start_session_bus
start_window_manager

tray=""
start_tint2() {
  tint2 >>"$work/tint2.log" 2>&1 &
  tray=$!
  pids+=($tray)
}
# Pixels of the docked icon in the badge's grey (not the panel's black, not the symbol's near-white).
badge_pixels() {
  local icon
  icon=$(tray_icon)
  [ -n "$icon" ] || { echo 0; return; }
  read -r _ x y w h <<<"$icon"
  # ImageMagick's text form: a header naming the channels' maximum, then "x,y: (r,g,b) ...".
  import -window root -crop "${w}x${h}+${x}+${y}" txt:- 2>/dev/null |
    awk -F'[(),]' 'NR == 1 { split($0, head, ","); scale = head[3] / 255 }
      NR > 1 { r = $3 / scale; g = $4 / scale; b = $5 / scale; m = (r + g + b) / 3;
        if (m > 90 && m < 200 && (r > g ? r - g : g - r) < 30) n++ } END { print n + 0 }'
}

start_tint2
"$work/bin/corvane" >"$work/stdout" 2>&1 &
app=$!
pids+=($app)
for round in 0 1 2 3 4 5; do
  if [ "$round" -gt 0 ]; then
    kill "$tray"
    wait "$tray" 2>/dev/null || true
    start_tint2
  fi
  wait_for '[ -n "$(tray_icon)" ]' 20 || { echo "FAIL: no icon in tint2 (round $round)"; cat "$work/stdout"; exit 1; }
  wait_for '[ "$(badge_pixels)" -ge 80 ]' 20 ||
    { echo "FAIL: the slot shows no badge after $round restarts ($(badge_pixels) grey pixels)"; exit 1; }
done
kill -0 "$app" 2>/dev/null || { echo "FAIL: Corvane ended"; exit 1; }
echo "tint2 label test passed"
