#!/usr/bin/env bash
# The real executable in Debian's xfce4-panel (its systray plugin hosts StatusNotifierItems) under
# openbox on a private session bus: the symbol is light with the panel's dark mode on and dark with it
# off (the panel tells its colours through _NET_SYSTEM_TRAY_COLORS), and clicks of 100 ms on the icon
# open and close the dashboard in turn, also two clicks 0.2 s apart.
set -euo pipefail
exe="$1"
source "$(dirname "$0")/session_lib.sh"
tone_of="$(dirname "$0")/icon_tone.py"
new_scratch
make_home "$work/home"
use_home "$work/home"
install_app "$exe"
start_display
start_session_bus
start_window_manager

# One panel along the top holding only the tray.
panel_config() {
  local dir="$HOME/.config/xfce4/xfconf/xfce-perchannel-xml"
  mkdir -p "$dir"
  cat >"$dir/xfce4-panel.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="$1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="26"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
XML
}
panel=""
start_panel() {
  panel_config "$1"
  xfce4-panel >>"$work/panel.log" 2>&1 &
  panel=$!
  pids+=($panel)
}
stop_panel() {
  kill "$panel" 2>/dev/null || true
  wait "$panel" 2>/dev/null || true
}

watcher_items() {
  gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher \
    -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null || true
}
item() { watcher_items | grep -o "org.kde.StatusNotifierItem-$app-[0-9]*" | head -1; }
tone() {
  gdbus call --session -d "$(item)" -o /StatusNotifierItem -m org.freedesktop.DBus.Properties.Get \
    org.kde.StatusNotifierItem IconPixmap 2>/dev/null | python3 "$tone_of"
}
# The middle of what differs from the panel's background in its first 200 pixels (only the tray is there).
icon_centre() {
  import -window root -crop 200x26+0+0 txt:- 2>/dev/null | awk -F'[(), :]+' '
    NR == 2 { bg = $3 "," $4 "," $5 }
    NR > 1 && ($3 "," $4 "," $5) != bg { if (!n++ || $1 < x0) x0 = $1; if ($1 > x1) x1 = $1;
      if (n == 1 || $2 < y0) y0 = $2; if ($2 > y1) y1 = $2 }
    END { if (n > 20) print int((x0 + x1) / 2), int((y0 + y1) / 2) }'
}
fail() { echo "FAIL: $1"; cat "$work/stdout"; exit 1; }

start_panel true
"$work/bin/corvane" >"$work/stdout" 2>&1 &
app=$!
pids+=($app)
wait_for '[ -n "$(item)" ]' 30 || fail "the item did not reach the panel"
wait_for '[ "$(tone)" = light ]' 20 || fail "the symbol is $(tone) on the dark panel"
wait_for '[ -n "$(icon_centre)" ]' 20 || fail "no icon on the panel"
read -r cx cy < <(icon_centre)

click() { xdotool mousemove "$cx" "$cy" mousedown 1 sleep 0.1 mouseup 1; }
open=false
for n in 1 2 3 4 5 6; do
  click
  if $open; then
    wait_for '[ -z "$(dashboard)" ]' || fail "click $n left the dashboard open"
    open=false
  else
    wait_for '[ -n "$(dashboard)" ]' || fail "click $n did not open the dashboard"
    open=true
  fi
  # The panel's reply and the popover's settle before the next click.
  sleep 0.5
done
# Two clicks 0.2 s apart from closed: open, then closed.
click
sleep 0.2
click
sleep 1.5
[ -z "$(dashboard)" ] || fail "two quick clicks left the dashboard open"

stop_panel
# xfconfd keeps the channel it read: the setting goes through it.
xfconf-query -c xfce4-panel -p /panels/dark-mode -s false
start_panel false
wait_for '[ "$(tone)" = dark ]' 30 || fail "the symbol is $(tone) on the light panel"
kill -0 "$app" 2>/dev/null || fail "Corvane ended"
echo "xfce tray test passed"
