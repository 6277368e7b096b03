#!/usr/bin/env bash
# Benchmark of corvane-networkquality on a shaped link (not a test; needs root).
#
#   bench/run.sh BUILD_DIR [--down RATE] [--up RATE] [--queue-ms MS] [--runs N] [--iperf-seconds S]
#                [--unshaped] [--workers N] [--router] [--cc NAME] [--progress]
#   (--progress: the tool's -v output per run)
#
# Builds two network namespaces joined by a veth pair, shapes it with tc tbf (server->client at
# --down, default 100mbit; client->server at --up, default 20mbit; each queue holding --queue-ms of
# traffic, default 50), runs the nginx test server and iperf3's server in one namespace and, from
# the other, iperf3 and the tool. It prints the tool's download and upload as a ratio of iperf3's
# on the same link and of the shaped rate, the tool's wall time, its responsiveness over --runs
# runs (default 5): median and spread, and the CPU seconds per GB moved of the tool, of the test
# server (nginx and the sink) and of iperf3's client and server. --unshaped leaves the veth pair
# unshaped (many Gbit/s); --workers sets the test server's nginx workers (default 4, so that on a
# fast link the server is not the limit). --router puts a router namespace between the two ends and
# shapes its egress queues instead of the ends' own: the bottleneck is then a queue in the network,
# as on a real path, rather than in the sending host, where TCP small queues hold each flow's next
# bytes until its packets already queued have left (and so keep the queue short). --cc sets both
# ends' congestion control (default: the host's); outside the first namespace Linux takes only
# those in net.ipv4.tcp_allowed_congestion_control.
#
# Comparisons are like for like: the tool's default run (download and upload at once) against
# iperf3 --bidir, and the tool's sequential run (-s) against iperf3 one direction at a time.
#
# Addresses are 10.200.0.x, assigned inside the bench's own namespaces only; nothing is routed
# outside them. Everything (namespaces, processes, files) is removed on exit.
set -euo pipefail

build="${1:-}"
[ -n "$build" ] && [ -d "$build" ] || { echo "usage: $0 BUILD_DIR [--down RATE] [--up RATE] [--queue-ms MS] [--runs N]" >&2; exit 2; }
shift
down=100mbit up=20mbit queue_ms=50 runs=5 iperf_seconds=10 progress="" unshaped="" workers=4 router="" cc=""
while [ $# -gt 0 ]; do
  case "$1" in
    --down) down="$2"; shift 2 ;;
    --up) up="$2"; shift 2 ;;
    --queue-ms) queue_ms="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --iperf-seconds) iperf_seconds="$2"; shift 2 ;;
    --progress) progress=1; shift ;;
    --unshaped) unshaped=1; shift ;;
    --workers) workers="$2"; shift 2 ;;
    --router) router=1; shift ;;
    --cc) cc="$2"; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "bench: needs root (network namespaces, tc)" >&2; exit 2; }

here="$(cd "$(dirname "$0")" && pwd)"
tool="$(cd "$build" && pwd)/bin/corvane-networkquality"
sink="$(find "$(cd "$build" && pwd)" -name corvane-nq-sink -type f -perm -u+x | head -n 1)"
[ -x "$tool" ] || { echo "bench: $tool not built" >&2; exit 2; }
[ -x "$sink" ] || { echo "bench: corvane-nq-sink not built under $build" >&2; exit 2; }

need=()
command -v iperf3 >/dev/null || need+=(iperf3)
command -v jq >/dev/null || need+=(jq)
if [ ${#need[@]} -gt 0 ]; then
  echo "bench: installing ${need[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
fi

# Rates in bits per second, for the ratios.
to_bps() {
  local v="${1,,}"
  case "$v" in
    *gbit) echo $(( ${v%gbit} * 1000000000 )) ;;
    *mbit) echo $(( ${v%mbit} * 1000000 )) ;;
    *kbit) echo $(( ${v%kbit} * 1000 )) ;;
    *) echo "bench: rate $1 must end in kbit, mbit or gbit" >&2; exit 2 ;;
  esac
}
down_bps="$(to_bps "$down")"
up_bps="$(to_bps "$up")"

tag="nqb$$"
srv="$tag-srv" cli="$tag-cli" rtr="$tag-rtr"
# One pair: server 10.200.0.1, client 10.200.0.2. With --router: server 10.200.0.1 and the router
# 10.200.0.2 on one pair, the router 10.200.0.5 and the client 10.200.0.6 on the other.
srv_addr=10.200.0.1 rtr_srv_addr=10.200.0.2 rtr_cli_addr=10.200.0.5 cli_addr=10.200.0.2
[ -n "$router" ] && cli_addr=10.200.0.6
work="$(mktemp -d /tmp/corvane-nq-bench-XXXXXX)"
server_pid="" iperf_pid=""

cleanup() {
  trap - EXIT INT TERM
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$iperf_pid" ] && kill "$iperf_pid" 2>/dev/null && wait "$iperf_pid" 2>/dev/null || true
  ip netns del "$srv" 2>/dev/null || true   # takes the veth pair with it
  ip netns del "$cli" 2>/dev/null || true
  ip netns del "$rtr" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

ip netns add "$srv"
ip netns add "$cli"
ip -n "$srv" link set lo up
ip -n "$cli" link set lo up
if [ -z "$router" ]; then
  ip link add "v$tag-s" netns "$srv" type veth peer name "v$tag-c" netns "$cli"
  ip -n "$srv" addr add "$srv_addr/30" dev "v$tag-s"
  ip -n "$cli" addr add "$cli_addr/30" dev "v$tag-c"
else
  ip netns add "$rtr"
  ip -n "$rtr" link set lo up
  ip link add "v$tag-s" netns "$srv" type veth peer name "v$tag-rs" netns "$rtr"
  ip link add "v$tag-c" netns "$cli" type veth peer name "v$tag-rc" netns "$rtr"
  ip -n "$srv" addr add "$srv_addr/30" dev "v$tag-s"
  ip -n "$rtr" addr add "$rtr_srv_addr/30" dev "v$tag-rs"
  ip -n "$cli" addr add "$cli_addr/30" dev "v$tag-c"
  ip -n "$rtr" addr add "$rtr_cli_addr/30" dev "v$tag-rc"
  ip -n "$rtr" link set "v$tag-rs" up
  ip -n "$rtr" link set "v$tag-rc" up
  ip netns exec "$rtr" sysctl -qw net.ipv4.ip_forward=1
fi
ip -n "$srv" link set "v$tag-s" up
ip -n "$cli" link set "v$tag-c" up
if [ -n "$router" ]; then
  ip -n "$srv" route add "$cli_addr/32" via "$rtr_srv_addr"
  ip -n "$cli" route add "$srv_addr/32" via "$rtr_cli_addr"
fi

# The server side keeps its unsent backlog small, as the draft asks of test endpoints
# (TCP_NOTSENT_LOWAT); nginx has no per-socket setting for it, the namespace's sysctl does it. The
# client sets it per socket itself. Without it a self probe on a download connection waits behind
# seconds of data queued in the server's socket, which measures the server, not the link.
ip netns exec "$srv" sysctl -qw net.ipv4.tcp_notsent_lowat=16384
if [ -n "$cc" ]; then
  for ns in "$srv" "$cli"; do
    ip netns exec "$ns" sysctl -qw net.ipv4.tcp_congestion_control="$cc" 2>/dev/null || {
      echo "bench: cannot use congestion control $cc (allowed: $(sysctl -n net.ipv4.tcp_allowed_congestion_control))" >&2
      exit 2
    }
  done
fi

# tbf: the bucket holds about 4 ms at the rate (at least 16 KB); the queue --queue-ms.
burst() { local b=$(( $1 / 8 / 250 )); [ "$b" -lt 16384 ] && b=16384; echo "$b"; }
if [ -z "$unshaped" ]; then
  # Towards the client (download) and towards the server (upload).
  down_ns="$srv" down_dev="v$tag-s" up_ns="$cli" up_dev="v$tag-c"
  [ -n "$router" ] && down_ns="$rtr" down_dev="v$tag-rc" up_ns="$rtr" up_dev="v$tag-rs"
  ip netns exec "$down_ns" tc qdisc add dev "$down_dev" root tbf rate "$down" burst "$(burst "$down_bps")" latency "${queue_ms}ms"
  ip netns exec "$up_ns" tc qdisc add dev "$up_dev" root tbf rate "$up" burst "$(burst "$up_bps")" latency "${queue_ms}ms"
fi

ip netns exec "$srv" /bin/bash "$here/../testserver/nq-testserver.sh" --dir "$work/server" --sink "$sink" \
  --listen "$srv_addr" --host "$srv_addr" --port 8443 --workers "$workers" --lifetime 1800 --watch-pid $$ \
  >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do grep -q '^READY' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^READY' "$work/server.out" || { echo "bench: test server did not start: $(cat "$work/server.err")" >&2; exit 1; }
config_url="$(sed -n 's/^READY //p' "$work/server.out")"
ca="$work/server/cert.pem"

ip netns exec "$srv" iperf3 -s -B "$srv_addr" -p 5201 >"$work/iperf-server.log" 2>&1 &
iperf_pid=$!
sleep 0.5

iperf() { ip netns exec "$cli" iperf3 -c "$srv_addr" -p 5201 -t "$iperf_seconds" -O 1 -J "$@"; }
if [ -n "$unshaped" ]; then
  link_text="unshaped veth pair"
else
  link_text="$down down, $up up, tbf queue ${queue_ms} ms"
fi
[ -n "$router" ] && link_text="$link_text, through a router"
echo "link: $link_text; nginx workers $workers; iperf3 ${iperf_seconds} s per measurement;" \
  "congestion control $(ip netns exec "$cli" sysctl -n net.ipv4.tcp_congestion_control)"
iperf -R >"$work/iperf-down.json"
iperf >"$work/iperf-up.json"
iperf --bidir >"$work/iperf-bidir.json"
ip_down="$(jq '.end.sum_received.bits_per_second' "$work/iperf-down.json")"
ip_up="$(jq '.end.sum_received.bits_per_second' "$work/iperf-up.json")"
ip_bidir_up="$(jq '.end.sum_received.bits_per_second' "$work/iperf-bidir.json")"
ip_bidir_down="$(jq '.end.sum_received_bidir_reverse.bits_per_second' "$work/iperf-bidir.json")"

# CPU seconds (user + system) used so far by the test server: the script and everything under it
# (nginx master and workers, the sink).
tick="$(getconf CLK_TCK)"
server_cpu() {
  local frontier=("$server_pid") pids=() next p c total=0
  while [ ${#frontier[@]} -gt 0 ]; do
    pids+=("${frontier[@]}")
    next=()
    for p in "${frontier[@]}"; do
      while read -r c; do [ -n "$c" ] && next+=("$c"); done < <(pgrep -P "$p" 2>/dev/null || true)
    done
    frontier=("${next[@]}")
  done
  # A short-lived child (the server's `sleep 0.2`) can exit between finding it and reading its
  # stat: one that ends while being summed counts as 0.
  for p in "${pids[@]}"; do
    c="$(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null | awk '{print $12 + $13}')" || c=
    total=$(( total + ${c:-0} ))
  done
  awk -v t="$total" -v hz="$tick" 'BEGIN{printf "%.3f", t / hz}'
}

# iperf3's own CPU figures (percent of one core over the test) as seconds per GB received.
iperf_cpu_per_gb() { # file -> "client server"
  jq -r '(.end.sum_received.bytes + (.end.sum_received_bidir_reverse.bytes // 0)) as $b
         | (.end.sum_received.seconds) as $s
         | "\(.end.cpu_utilization_percent.host_total / 100 * $s / ($b / 1e9)) \(.end.cpu_utilization_percent.remote_total / 100 * $s / ($b / 1e9))"' "$1"
}

run_tool() { # label args -> appends "dl ul rpm seconds dlflows ulflows rtt toolcpu servercpu gb confidence"
  local label="$1"; shift
  local start end s0 s1 cpu
  s0="$(server_cpu)"
  start="$(date +%s.%N)"
  # `times` in the subshell: its second line is the CPU time of the subshell's children (the tool).
  if ! cpu="$( (ip netns exec "$cli" "$tool" -c -C "$config_url" --ca-file "$ca" ${progress:+-v} "$@" >"$work/out.json" 2>"$work/err.txt" || exit 1; times) | tail -n 1)"; then
    echo "  run failed: $(grep -v '^\[' "$work/err.txt" | tail -n 1)"
    # The server's side of it, if it logged one.
    tail -n 3 "$work/server/logs/error.log" 2>/dev/null | sed 's/^/    nginx: /'
    return 0
  fi
  end="$(date +%s.%N)"
  s1="$(server_cpu)"
  cpu="$(awk '{ split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%.3f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' <<<"$cpu")"
  [ -n "$progress" ] && sed 's/^/    /' "$work/err.txt"
  jq -r --arg t "$(awk "BEGIN{print $end - $start}")" --arg c "$cpu" --arg s "$(awk "BEGIN{print $s1 - $s0}")" \
    '"\(.dl_throughput) \(.ul_throughput) \(.responsiveness) \($t) \(.dl_flows) \(.ul_flows) \(.base_rtt) \($c) \($s) \((.dl_bytes + .ul_bytes) / 1e9) \(.responsiveness_confidence)"' \
    "$work/out.json" >>"$work/runs-$label"
}

for _ in $(seq "$runs"); do run_tool parallel; done
for _ in $(seq "$runs"); do run_tool sequential -s; done

# iperf3 again with as many streams as the tool opened (its median flow count), so both put the
# same number of flows (and their ACKs, which share the narrow uplink) on the link.
flows="$(cat "$work"/runs-* 2>/dev/null | awk '{print $5}' | sort -n | awk '{a[NR]=$1} END {print (NR ? a[int((NR+1)/2)] : 1)}')"
iperf -P "$flows" -R >"$work/iperfP-down.json"
iperf -P "$flows" >"$work/iperfP-up.json"
iperf -P "$flows" --bidir >"$work/iperfP-bidir.json"
ipP_down="$(jq '.end.sum_received.bits_per_second' "$work/iperfP-down.json")"
ipP_up="$(jq '.end.sum_received.bits_per_second' "$work/iperfP-up.json")"
ipP_bidir_up="$(jq '.end.sum_received.bits_per_second' "$work/iperfP-bidir.json")"
ipP_bidir_down="$(jq '.end.sum_received_bidir_reverse.bits_per_second' "$work/iperfP-bidir.json")"

report() { # label iperf_down iperf_up iperfP_down iperfP_up iperf_json iperfP_json
  local label="$1" idn="$2" iup="$3" pdn="$4" pup="$5" icpu pcpu
  [ -s "$work/runs-$label" ] || { echo "$label: no successful run"; return; }
  icpu="$(iperf_cpu_per_gb "$6")" pcpu="$(iperf_cpu_per_gb "$7")"
  awk -v label="$label" -v idn="$idn" -v iup="$iup" -v pdn="$pdn" -v pup="$pup" -v P="$flows" -v sdn="$down_bps" -v sup="$up_bps" \
    -v unshaped="$unshaped" -v icpu="$icpu" -v pcpu="$pcpu" '
    function median(a, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { n++; dl[n] = $1; ul[n] = $2; rpm[n] = $3; secs[n] = $4; fd[n] = $5; fu[n] = $6; rtt[n] = $7
      ccpu[n] = $10 > 0 ? $8 / $10 : 0; scpu[n] = $10 > 0 ? $9 / $10 : 0
      printf "  run %d: download %.2f Mbps, upload %.2f Mbps, %d RPM (%s), %.2f s, flows %d/%d, base RTT %.3f ms, %.2f GB, CPU s/GB tool %.2f, server %.2f\n", n, $1 / 1e6, $2 / 1e6, $3, $11, $4, $5, $6, $7, $10, ccpu[n], scpu[n] }
    END {
      for (i = 1; i <= n; i++) { r[i] = rpm[i]; s[i] = secs[i]; d[i] = dl[i]; u[i] = ul[i]; cc[i] = ccpu[i]; sc[i] = scpu[i] }
      mr = median(r, n); ms = median(s, n); md = median(d, n); mu = median(u, n); mcc = median(cc, n); msc = median(sc, n)
      split(icpu, ic, " "); split(pcpu, pc, " ")
      minr = maxr = rpm[1]; maxs = secs[1]; sum = 0; sq = 0
      for (i = 1; i <= n; i++) { if (rpm[i] < minr) minr = rpm[i]; if (rpm[i] > maxr) maxr = rpm[i]; if (secs[i] > maxs) maxs = secs[i]; sum += rpm[i]; sq += rpm[i] * rpm[i] }
      mean = sum / n; sd = sqrt(sq / n - mean * mean)
      printf "%s (%d runs):\n", label, n
      shaped_dn = unshaped ? "" : sprintf(", %.3f of the shaped rate", md / sdn)
      shaped_up = unshaped ? "" : sprintf(", %.3f of the shaped rate", mu / sup)
      printf "  download %.2f Mbps (median): %.3f of iperf3 -P %d (%.2f Mbps), %.3f of iperf3 1 stream (%.2f Mbps)%s\n", md / 1e6, md / pdn, P, pdn / 1e6, md / idn, idn / 1e6, shaped_dn
      printf "  upload   %.2f Mbps (median): %.3f of iperf3 -P %d (%.2f Mbps), %.3f of iperf3 1 stream (%.2f Mbps)%s\n", mu / 1e6, mu / pup, P, pup / 1e6, mu / iup, iup / 1e6, shaped_up
      printf "  CPU seconds per GB moved (median): tool %.2f, test server %.2f; iperf3 1 stream client %.2f server %.2f, -P %d client %.2f server %.2f\n", mcc, msc, ic[1], ic[2], P, pc[1], pc[2]
      printf "  wall time: median %.2f s, longest %.2f s\n", ms, maxs
      printf "  responsiveness: median %d RPM, min %d, max %d, max/min %.2f, spread (max-min)/median %.1f %%, sd %.1f %% of mean\n", mr, minr, maxr, (minr > 0 ? maxr / minr : 0), 100 * (maxr - minr) / mr, 100 * sd / mean
    }' "$work/runs-$label"
}

mbps() { awk "BEGIN{printf \"%.2f\", $1/1e6}"; }
echo "iperf3, 1 stream: download $(mbps "$ip_down"), upload $(mbps "$ip_up"); --bidir: download $(mbps "$ip_bidir_down"), upload $(mbps "$ip_bidir_up") Mbps"
echo "iperf3, -P $flows:   download $(mbps "$ipP_down"), upload $(mbps "$ipP_up"); --bidir: download $(mbps "$ipP_bidir_down"), upload $(mbps "$ipP_bidir_up") Mbps"
echo "default run (download and upload at once) against iperf3 --bidir:"
report parallel "$ip_bidir_down" "$ip_bidir_up" "$ipP_bidir_down" "$ipP_bidir_up" "$work/iperf-bidir.json" "$work/iperfP-bidir.json"
echo "sequential run (-s) against iperf3 one direction at a time:"
report sequential "$ip_down" "$ip_up" "$ipP_down" "$ipP_up" "$work/iperf-down.json" "$work/iperfP-down.json"
