# Helpers for tests of the real executable on a virtual X display. Source it, then call
# new_scratch; started processes are appended to $pids.

# A scratch folder in $work, removed at exit after every process in $pids is sent the given signal
# (TERM unless said).
new_scratch() {
  work=$(mktemp -d)
  pids=()
  scratch_signal="${1:-TERM}"
  trap scratch_cleanup EXIT
}

scratch_cleanup() {
  for pid in "${pids[@]}"; do kill "-$scratch_signal" "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# The executable copied to $work/bin/corvane; "dev" beside it makes a developer machine, so log
# lines also reach app.log.
install_app() {
  mkdir -p "$work/bin"
  cp "$1" "$work/bin/corvane"
  if [ "${2:-}" = dev ]; then touch "$work/bin/dev.txt"; fi
}

# An empty home whose update feed points at a closed port on this machine, and a private runtime
# folder (the one-instance lock lives there, so parallel tests never see each other's instance).
make_home() {
  local home="$1"
  mkdir -p "$home/.config/Corvane" "$home/runtime"
  chmod 700 "$home/runtime"
  printf '[General]\nupdates.feedURL=https://127.0.0.1:9/updates.json\n' >"$home/.config/Corvane/Corvane.ini"
}

use_home() {
  export HOME="$1" XDG_RUNTIME_DIR="$1/runtime" XDG_CONFIG_HOME="$1/.config"
}

# Xvfb picks a free display and writes its number to the descriptor.
start_display() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 1 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
  export DISPLAY=":$(cat "$work/display")"
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY
}

# A session bus of the test's own (the desktop's services reach each other there, and nothing else).
start_session_bus() {
  dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/bus" 4>"$work/bus.pid"
  pids+=($(cat "$work/bus.pid"))
  export DBUS_SESSION_BUS_ADDRESS="$(cat "$work/bus")"
}

# openbox as the window manager (tint2 waits for one before it draws its panel).
start_window_manager() {
  openbox >/dev/null 2>&1 &
  pids+=($!)
  wait_for 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' || { echo "FAIL: openbox did not start"; exit 1; }
}

start_tray() {
  trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
  pids+=($!)
}

# Visible windows of the application (or of the given process) as "id x y width height".
windows() {
  local ids
  if [ -n "${1:-}" ]; then
    ids=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null || true)
  else
    ids=$(xdotool search --onlyvisible --class corvane 2>/dev/null || true)
  fi
  for w in $ids; do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    echo "$WINDOW $X $Y $WIDTH $HEIGHT"
  done
}

# Polls a condition for up to ten seconds (or the seconds given), however long one poll takes.
wait_for() {
  local end=$((SECONDS + ${2:-10} + 1))
  while [ "$SECONDS" -lt "$end" ]; do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}

tray_icon() { windows | awk '$4 <= 32 && $5 <= 32' | head -1; }
dashboard() { windows | awk '$4 == 340' | head -1; }
settings_window() { windows | awk '$4 == 560' | head -1; }
