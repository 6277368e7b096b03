#!/usr/bin/env bash
# Runs the real executable on a virtual X display with a system tray: the icon docks in the tray,
# a click opens the dashboard under it, a second click closes it, and SIGTERM ends the process.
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

mkdir -p "$work/bin" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
cp "$exe" "$work/bin/corvane"
touch "$work/bin/dev.txt"  # a developer machine, so the popover's log lines reach app.log
# The update checker's scheduled check at launch goes to a closed port on this machine.
mkdir -p "$work/home/.config/Corvane"
printf '[General]\nupdates.feedURL=https://127.0.0.1:9/updates.json\n' >"$work/home/.config/Corvane/Corvane.ini"

# Xvfb picks a free display and writes its number to the descriptor.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$work/display")" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/home/.config"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
"$work/bin/corvane" >"$work/stdout" 2>&1 &
app=$!
pids+=($app)

# Visible windows of the application as "id x y width height".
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

kill -TERM "$app"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status after SIGTERM"; exit 1; }
echo "tray test passed"
