#!/usr/bin/env bash
# The "With label" style in an XEmbed tray that honours the icon window's width (trayer): the icon
# docks wider than it is tall, so the label keeps its own size, and a click still opens the dashboard.
set -euo pipefail
exe="$1"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/bin" "$work/home/.config/Corvane" "$work/runtime"
chmod 700 "$work/runtime"
cp "$exe" "$work/bin/corvane"
printf '[General]\nupdates.feedURL=https://127.0.0.1:9/updates.json\nsettings.menuBarStatusStyle=withLabel\n' \
  >"$work/home/.config/Corvane/Corvane.ini"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$work/display")" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/home/.config"
# No session bus: the XEmbed tray is the only host.
unset QT_QPA_PLATFORM WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
"$work/bin/corvane" >"$work/stdout" 2>&1 &
pids+=($!)

windows() {
  for w in $(xdotool search --onlyvisible --class corvane 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    echo "$WINDOW $X $Y $WIDTH $HEIGHT"
  done
}
wait_for() {
  for _ in $(seq 1 100); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# The labelled image is the symbol, a gap and the pill: well over 40 points wide, 18 high.
wait_for '[ -n "$(windows | awk "\$4 >= 40 && \$5 <= 32")" ]' || { echo "FAIL: no wide icon in the tray"; windows; cat "$work/stdout"; exit 1; }
read -r _ ix iy iw ih < <(windows | awk '$4 >= 40 && $5 <= 32' | head -1)
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
wait_for '[ -n "$(windows | awk "\$4 == 340")" ]' || { echo "FAIL: the dashboard did not open"; windows; exit 1; }
echo "tray label test passed (icon ${iw}x${ih})"
