#!/bin/bash
# Runs inside the Wi-Fi VM (a chroot of the host's root, read-only; /run is the guest's own): the
# whole application over the simulated Wi-Fi. Two mac80211_hwsim radios:
#   wlan0  moved into the namespace "ap": hostapd ("Corvane-Lab", 5 GHz channel 36 at 80 MHz, WPA2)
#          and the router, 10.31.0.1, forwarding to
#   vr     a veth pair into the namespace "inet" (vi, 10.32.0.2): the network-quality test server,
#          a resolver for *.corvane.test and the two captive-portal hosts on port 80. Both directions
#          are shaped with tbf, so the link, not the emulated CPU, sets the speed.
#   wlan1  the station in the guest's own namespace, 10.31.0.2, default route through the router.
# Corvane runs on the station under Xvfb and trayer with a session bus and a temporary home. This
# script only drives it and collects what it shows and what the truth is into $out; app_check.sh
# holds the one against the other afterwards. Progress goes to steps.txt; "done" ends it.
set -u
out=/run/out
. "$out/env" # REPO, APP, TOOL, SINK, OPEN_CASE; the executables are copies in $out
steps="$out/steps.txt"
: >"$steps"
tmp=/run/tmp
mkdir -p "$tmp" /run/hostapd /run/wpa_supplicant
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
# The guest's devtmpfs has no /dev/fd, which bash's process substitution needs.
[ -e /dev/fd ] || ln -s /proc/self/fd /dev/fd
cd "$tmp" || exit 1
start=$SECONDS

step() { echo "$(printf '%4d' $((SECONDS - start))) s  $*" | tee -a "$steps"; }
die() {
  step "STOP $*"
  [ -n "${log:-}" ] && cp "$log" "$out/app.log" 2>/dev/null
  echo "done" >>"$steps"
  exit 1
}
. "$out/guest_lib.sh"
ap_up() { timeout 10 ip netns exec ap hostapd_cli -p /run/hostapd -i wlan0 status 2>/dev/null | grep -q '^state=ENABLED'; }
inet() { ip netns exec inet "$@"; }

# --- The network: access point and router, the internet behind them, the station ----------------
ap_phy="$(cat /sys/class/net/wlan0/phy80211/name)"
ip netns add ap && ip netns add inet || die "no network namespaces"
iw phy "$ap_phy" set netns name ap || die "the access point's radio did not move into its namespace"
ip link add vr type veth peer name vi || die "no veth pair"
ip link set vr netns ap
ip link set vi netns inet
ip -n ap link set lo up
ip -n inet link set lo up
ip -n ap addr add 10.31.0.1/24 dev wlan0
ip -n ap addr add 10.32.0.1/24 dev vr
ip -n ap link set vr up
ip netns exec ap sysctl -qw net.ipv4.ip_forward=1
ip -n inet addr add 10.32.0.2/24 dev vi
ip -n inet link set vi up
ip -n inet route add default via 10.32.0.1
# Download (the internet's egress) and upload (the router's egress toward the internet) at
# different rates, so a swapped pair shows.
inet tc qdisc add dev vi root handle 1: tbf rate 6mbit burst 32kb latency 60ms || die "tbf on the download side"
ip netns exec ap tc qdisc add dev vr root tbf rate 3mbit burst 32kb latency 60ms || die "tbf on the upload side"

cat >ap.conf <<'EOF'
interface=wlan0
driver=nl80211
ctrl_interface=/run/hostapd
ssid=Corvane-Lab
hw_mode=a
channel=36
ieee80211n=1
ieee80211ac=1
ht_capab=[HT40+]
vht_oper_chwidth=1
vht_oper_centr_freq_seg0_idx=42
wpa=2
wpa_key_mgmt=WPA-PSK
rsn_pairwise=CCMP
wpa_passphrase=corvane-lab-key
EOF
cat >ap-open.conf <<'EOF'
interface=wlan0
driver=nl80211
ctrl_interface=/run/hostapd
ssid=Corvane-Open
hw_mode=g
channel=6
EOF
ip netns exec ap hostapd -B -P "$tmp/hostapd.pid" -f "$out/hostapd.log" "$tmp/ap.conf"
until_ok 60 ap_up || die "the access point did not start (hostapd.log)"
step "access point up in its namespace"

cat >sta.conf <<'EOF'
ctrl_interface=/run/wpa_supplicant
network={
  ssid="Corvane-Lab"
  key_mgmt=WPA-PSK
  psk="corvane-lab-key"
  scan_freq=5180
  priority=2
}
network={
  ssid="Corvane-Open"
  key_mgmt=NONE
  priority=1
}
EOF
wpa_supplicant -B -i wlan1 -c "$tmp/sta.conf" -f "$out/wpa_supplicant.log"
until_ok 90 connected || die "wlan1 did not join Corvane-Lab"
ip addr add 10.31.0.2/24 dev wlan1
ip route add default via 10.31.0.1
step "station joined, static address"

# --- The internet: test server, resolver, portal hosts --------------------------------------------
cat >dns.py <<'EOF'
# Answers A queries for *.corvane.test with one address, NXDOMAIN for anything else; logs each query.
import socket, struct, sys
address, log = sys.argv[1], open(sys.argv[2], "a", buffering=1)
answer_ip = socket.inet_aton(address)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((address, 53))
while True:
    data, peer = s.recvfrom(512)
    if len(data) < 12:
        continue
    i, labels = 12, []
    while i < len(data) and data[i]:
        n = data[i]
        labels.append(data[i + 1:i + 1 + n].decode("ascii", "replace"))
        i += 1 + n
    i += 1
    if i + 4 > len(data):
        continue
    qtype, = struct.unpack(">H", data[i:i + 2])
    name = ".".join(labels).lower()
    log.write("%s %d\n" % (name, qtype))
    known = name == "corvane.test" or name.endswith(".corvane.test")
    answers, count = b"", 0
    if known and qtype == 1:
        answers, count = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 5, 4) + answer_ip, 1
    header = struct.pack(">HHHHHH", struct.unpack(">H", data[:2])[0], 0x8180 | (0 if known else 3), 1, count, 0, 0)
    s.sendto(header + data[12:i + 4] + answers, peer)
EOF
cat >portal.py <<'EOF'
# The two captive-portal hosts on port 80. With the file "login" beside it, both redirect to a
# sign-in page, as a hotel's portal does; otherwise they answer as the real ones do.
import http.server, os, sys
here = os.path.dirname(os.path.abspath(__file__))
class Portal(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body, location=None):
        self.send_response(status)
        if location:
            self.send_header("Location", location)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        self.server.log.write("%s %s\n" % (self.headers.get("Host"), self.path))
        login = os.path.exists(os.path.join(here, "login"))
        if self.path == "/signin":
            self.answer(200, b"<html><body>Sign in to Corvane-Lab Wi-Fi</body></html>")
        elif login:
            self.answer(302, b"", "/signin")
        elif self.path == "/hotspot-detect.html":
            self.answer(200, b"<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>")
        elif self.path == "/success.txt":
            self.answer(200, b"success\n")
        else:
            self.answer(404, b"not here")
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer((sys.argv[1], 80), Portal)
server.log = open(sys.argv[2], "a", buffering=1)
server.serve_forever()
EOF
mkdir -p portal && mv portal.py portal/
inet /usr/bin/python3 dns.py 10.32.0.2 "$out/dns-queries.txt" 2>"$out/dns.err" &
servers=($!)
inet /usr/bin/python3 portal/portal.py 10.32.0.2 "$out/portal-requests.txt" 2>"$out/portal.err" &
servers+=($!)
inet bash "$REPO/tools/networkquality/testserver/nq-testserver.sh" --dir "$tmp/nq" --sink "$SINK" \
  --listen 10.32.0.2 --host nq.corvane.test --port 443 --lifetime 3000 >"$out/nq-server.out" 2>&1 &
servers+=($!)
nq_up() { grep -q '^READY' "$out/nq-server.out"; }
until_ok 60 nq_up || die "the test server did not start: $(cat "$out/nq-server.out")"

# The station asks the internet's resolver (the guest's mounts are its own).
echo "nameserver 10.32.0.2" >resolv.conf
mount --bind "$tmp/resolv.conf" /etc/resolv.conf || die "no resolver for the station"
portal_up() { curl -s -o /dev/null -m 5 http://captive.corvane.test/hotspot-detect.html; }
until_ok 30 portal_up || die "the portal hosts do not answer"
step "test server, resolver and portal hosts up behind the router"

# The tool Corvane runs, found beside its executable: the real one, pointed at the test server, with
# 120 s instead of 20 for a run. On two busy cores the sanitized tool in the emulated guest needs 40
# to 60 s to end by its own rules, and one that runs into its limit there can miss even the time it
# keeps for closing. It starts 20 s late, so the app's pings, which run beside it, meet an idle
# link, as the plain pings beside them do: under the tool's load the round trip changes from one
# second to the next, and two batches a second apart did not agree. Its progress (-v) and reason
# lines go to nq-app.err, and each run's result to nq-app-run-N.json, beside what the app got.
nq=(--config https://nq.corvane.test/.well-known/nq --ca-file "$tmp/nq/cert.pem")
app_bin="$tmp/app/bin"
mkdir -p "$app_bin"
cp "$APP" "$app_bin/corvane"
touch "$app_bin/dev.txt" # a developer machine: every log line also reaches app.log
cat >"$app_bin/corvane-networkquality" <<EOF
#!/bin/bash
sleep 20
run="$out/nq-app-run-\$((\$(ls "$out" | grep -c '^nq-app-run-') + 1)).json"
exec "$TOOL" ${nq[*]} -M 120 -v "\$@" 2> >(tee -a "$out/nq-app.err" >&2) > >(tee "\$run")
EOF
chmod +x "$app_bin/corvane-networkquality"

# --- The truth about the link: the tool alone on it, before Corvane starts -------------------------
# The same limit as the app's runs, and a second try should the first fail all the same.
for attempt in 1 2; do
  "$TOOL" "${nq[@]}" -M 120 -v -c >"$out/nq-alone.json" 2>>"$out/nq-alone.err"
  status=$?
  echo "attempt $attempt: exit $status" >>"$out/nq-alone.err"
  [ "$status" -eq 0 ] && break
done
step "the tool alone: $(jq -c '{dl_throughput, ul_throughput, base_rtt}' "$out/nq-alone.json" 2>/dev/null)"

# --- Corvane in a desktop session -----------------------------------------------------------------
source "$REPO/tests/app/session_lib.sh"
new_scratch
pids+=("${servers[@]}") # ended with the session, which waits for them
home="$tmp/home"
make_home "$home"
cat >>"$home/.config/Corvane/Corvane.ini" <<'EOF'
diagnostics.resolverAddress=10.32.0.2
diagnostics.resolverHost=resolver.corvane.test
diagnostics.captivePortalHost=captive.corvane.test
diagnostics.browserPortalHost=browser.corvane.test
EOF
use_home "$home"
dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$tmp/bus.address" 4>"$tmp/bus.pid"
export DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$tmp/bus.address")"
pids+=("$(head -n 1 "$tmp/bus.pid")")
start_display
start_tray
export ASAN_OPTIONS UBSAN_OPTIONS
log="$home/Library/Logs/Corvane/app.log"
"$app_bin/corvane" >"$out/app.stdout" 2>&1 &
app=$!
pids+=("$app")

# Plain pings of the router and the resolver address beside the app's own, under the same load:
# started with its check, one after the other as the app's are.
truth_pings() {
  ping -n -c 8 -W 1 10.31.0.1 >"$out/ping-router-$1.txt" 2>&1
  ping -n -c 8 -W 1 10.32.0.2 >"$out/ping-internet-$1.txt" 2>&1
}
# iw's view of the link, read at the moment the report is copied.
iw_truth() {
  iw dev wlan1 link >"$out/iw-link-$1.txt"
  iw dev wlan1 info >"$out/iw-info-$1.txt"
  iw dev wlan1 station dump >"$out/iw-station-$1.txt"
  iw dev wlan1 survey dump >"$out/iw-survey-$1.txt"
  iw dev wlan1 scan dump >"$out/iw-scan-$1.txt"
}
# The portal hosts' own answers, fetched as a browser would (redirects followed).
portal_truth() {
  for url in http://captive.corvane.test/hotspot-detect.html http://browser.corvane.test/success.txt; do
    code="$(curl -s -L -m 5 -o "$tmp/portal-body" -w '%{http_code}' "$url" || echo failed)"
    echo "$url $code $(tr -d '\n' <"$tmp/portal-body" 2>/dev/null)"
  done >"$out/portal-truth-$1.txt"
}
# Follows the checks until the Nth has completed. Every check that starts gets its batch of truth
# pings (ping-*-sI.txt for the Ith start); a failed one is followed by the app's own retry, so the
# batch that belongs to the Nth completed check is the one of the last start before it.
pings_started=0
failures_seen=0
pingers=()
# The log's starts, failures and completions, in one pass: each process started costs the emulated
# guest dearly, and polling with several greps took a fifth of its CPU from the tool beside it.
log_counts() {
  awk '/Starting network quality test/ { s++ } /Network quality test failed/ { f++ }
    /Network quality test complete/ { c++ } END { print s + 0, f + 0, c + 0 }' "$log" 2>/dev/null || echo 0 0 0
}
follow_check() {
  local n=$1 limit=$((SECONDS + 600)) starts failures completions index
  while read -r starts failures completions < <(log_counts) && [ "$completions" -lt "$n" ]; do
    [ "$SECONDS" -lt "$limit" ] || die "check $n did not complete"
    while [ "$pings_started" -lt "$starts" ]; do
      pings_started=$((pings_started + 1))
      truth_pings "s$pings_started" &
      pingers+=($!)
      # What the guest spends its CPU on, well into the run (top-sI.txt), for a check that fails.
      (sleep 40 && top -b -n 1 -w 200 | head -n 25 >"$out/top-s$pings_started.txt") &
      step "check started ($(grep 'Starting network quality test' "$log" | sed -n "${pings_started}p" | sed 's/.*| //'))"
    done
    if [ "$failures" -gt "$failures_seen" ]; then
      failures_seen=$failures
      step "a check failed ($(grep 'Network quality test failed' "$log" | tail -1 | sed 's/.*| //')): $(tail -n 1 "$out/nq-app.err" 2>/dev/null)"
      cp "$log" "$out/app.log"
    fi
    sleep 0.5
  done
  index="$(awk -v n="$n" '/Starting network quality test/ { s++ } /Network quality test complete/ && ++c == n { print s; exit }' "$log")"
  echo "$index" >"$out/check-$n-run.txt" # each start runs the tool once
  # The app's pings take as long as these; its late figures follow the end line.
  wait "${pingers[@]}"
  pingers=()
  cp "$out/ping-router-s$index.txt" "$out/ping-router-$n.txt"
  cp "$out/ping-internet-s$index.txt" "$out/ping-internet-$n.txt"
  sleep 3
  step "check $n: $(grep 'Network quality test complete' "$log" | sed -n "${n}p" | sed 's/^.*\] //' | cut -c1-160)"
}

click_icon() { xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1; }

# The dashboard opened afresh by a click on the icon (Escape closes one that is open).
open_dashboard() {
  if [ -n "$(dashboard)" ]; then
    xdotool key Escape
    wait_for '[ -z "$(dashboard)" ]' 10
    sleep 0.5
  fi
  click_icon
  wait_for '[ -n "$(dashboard)" ]' 30
}
height() { dashboard | awk '{print $5}'; }
# Reads the dashboard as a user does: a screenshot of the window (app_check.sh reads it back with
# OCR, outside the slow guest, for what only the screen shows), and with "full" the advanced tray opened and Copy diagnostics read back from the
# clipboard. Its keys, with a finished check: Tab walks Run again, Settings, Advanced info; Shift+Tab
# from Run again wraps to Copy diagnostics.
read_dashboard() {
  local name=$1 before
  open_dashboard || die "the dashboard did not open ($name)"
  sleep 1
  if [ "${2:-}" = full ]; then
    before="$(height)"
    xdotool key Tab Tab Tab Return
    wait_for '[ "$(height)" != "$before" ]' 20 || step "Advanced info did not change the dashboard's height"
    if [ "$(height)" -lt "$before" ]; then # it was open and has closed: open it again
      before="$(height)"
      xdotool key Return
      wait_for '[ "$(height)" -gt "$before" ]' 20 || step "the advanced tray did not open"
    fi
  fi
  sleep 2 # the tray's animation and a repaint
  read -r _ x y w h < <(dashboard)
  import -window root -crop "${w}x${h}+${x}+${y}" "$out/dashboard-$name.png" 2>/dev/null
  iw_truth "$name"
  if [ "${2:-}" = full ]; then
    xclip -selection clipboard -i </dev/null # a stale report must not pass for a new one
    xdotool key shift+Tab shift+Tab shift+Tab Return
    wait_for 'xclip -selection clipboard -o 2>/dev/null | grep -q "^Corvane Diagnostics"' 20 ||
      step "Copy diagnostics put nothing on the clipboard"
    xclip -selection clipboard -o >"$out/report-$name.txt" 2>/dev/null
  fi
  step "dashboard read ($name)"
}

# 1. The check the Wi-Fi manager starts on its own for the network it finds connected, as soon as
# the app starts: followed from then on, the truth pings beside it.
follow_check 1
wait_for '[ -n "$(tray_icon)" ]' 120 || die "no icon in the tray: $(cat "$out/app.stdout")"
read -r _ ix iy iw ih < <(tray_icon)
step "icon docked"
portal_truth 1
read_dashboard 1 full
grep -q "Starting quality test from popover open" "$log" && step "note: opening the dashboard started a check"

# 2. Delay on the internet side and a portal that wants a login, then Run again.
inet tc qdisc del dev vi root
inet tc qdisc add dev vi root handle 1: netem delay 150ms limit 5000 || die "no netem in the guest kernel"
inet tc qdisc add dev vi parent 1:1 handle 10: tbf rate 6mbit burst 32kb latency 400ms ||
  inet tc qdisc change dev vi root handle 1: netem delay 150ms rate 6mbit limit 5000
tc -n inet qdisc show dev vi >"$out/qdisc-2.txt"
touch "$tmp/portal/login"
portal_truth 2
step "150 ms more on the internet side, the portal asks for a login"
open_dashboard || die "the dashboard did not open for Run again"
sleep 1
read -r starts _ < <(log_counts)
xdotool key Tab Return
# Then closed, as a user leaves it: an open dashboard redraws its live figures all along, which
# the emulated guest on two busy cores cannot afford beside the tool.
wait_for '[ "$(log_counts | cut -d " " -f 1)" -gt "$starts" ]' 30 || step "Run again started no check"
xdotool key Escape
follow_check 2
read_dashboard 2 full

# 3. The open network: the same station joins an access point without security.
if [ "${OPEN_CASE:-1}" = 1 ]; then
  xdotool key Escape
  ip netns exec ap kill "$(cat "$tmp/hostapd.pid")"
  sleep 1
  ip netns exec ap hostapd -B -P "$tmp/hostapd.pid" -f "$out/hostapd-open.log" "$tmp/ap-open.conf"
  until_ok 60 ap_up || die "the open access point did not start"
  wpa select_network 1 >/dev/null
  open_ssid() { wpa status | grep -q '^ssid=Corvane-Open'; }
  until_ok 90 connected && until_ok 30 open_ssid || die "wlan1 did not join Corvane-Open"
  step "station joined Corvane-Open"
  sleep 3
  read_dashboard 3
  xdotool key Escape
fi

kill -TERM "$app"
status=0
wait "$app" || status=$?
echo "$status" >"$out/app-exit.txt"
cp "$log" "$out/app.log" 2>/dev/null
step "Corvane ended with status $status"
echo "done" >>"$steps"
