#!/usr/bin/env bash
# The idle cost of the real executable beside a bare Qt tray application, both in the same run:
# on a virtual display with a tray (Xvfb, trayer), in a network namespace with loopback only, with
# a private session bus and a temporary home. Prints, for each, the time from exec to the docked
# icon (several launches), then after an idle period, over the measured seconds: CPU % of one
# core, wake-ups per second (voluntary context switches, per thread and in all), RSS and threads.
# Not a test: a command that prints figures. Needs root (for the namespace).
#   bash tests/bench/idle_bench.sh [--build DIR] [--idle S] [--measure S] [--launches N]
#                                  [--exe PATH] [--mappings N]
# --mappings N also prints the N mappings holding the most resident memory (libraries, heap).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

build="$here/../../build"
idle=300
measure=120
launches=5
exe=""
mappings=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --idle) idle="$2"; shift 2 ;;
    --measure) measure="$2"; shift 2 ;;
    --launches) launches="$2"; shift 2 ;;
    --exe) exe="$2"; shift 2 ;;
    --mappings) mappings="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
build="$(cd "$build" && pwd)"
exe="${exe:-$build/bin/corvane}"
bare="$build/tests/corvane-bare-tray"
timer="$build/tests/corvane-dock-timer"
for f in "$exe" "$bare" "$timer"; do
  [ -x "$f" ] || { echo "missing $f (build with -DCORVANE_BUILD_BENCHMARKS=ON)" >&2; exit 2; }
done

# Loopback only: everything below runs in a network namespace of its own, on a private bus.
if [ -z "${CORVANE_IDLE_BENCH_INSIDE:-}" ]; then
  export CORVANE_IDLE_BENCH_INSIDE=1
  exec unshare -n -- dbus-run-session -- bash "$0" --build "$build" --idle "$idle" \
    --measure "$measure" --launches "$launches" --exe "$exe" --mappings "$mappings"
fi
ip link set lo up

source "$here/../app/session_lib.sh"
new_scratch
make_home "$work/home"
use_home "$work/home"
install_app "$exe"
# The tool the executable looks for beside itself, so it starts as an installed one does.
[ -x "$(dirname "$exe")/corvane-networkquality" ] && cp "$(dirname "$exe")/corvane-networkquality" "$work/bin/"

# Each measured process on a core of its own, the display, the tray and the timer on a third.
cores=$(nproc)
[ "$cores" -ge 3 ] || { echo "needs at least 3 cores" >&2; exit 2; }
corvane_cpu=$((cores - 1))
bare_cpu=$((cores - 2))
desk_cpu=$((cores - 3))
taskset -pc "$desk_cpu" $$ >/dev/null

start_display
start_tray
sleep 1

# Starts a command through the timer; sets $launched_pid and $launched_ms.
launch() { # cpu exe
  # Not through a command substitution: its subshell would run the scratch folder's exit trap.
  if ! "$timer" --cpu "$1" -- "$2" >"$work/launched" 2>>"$work/launch-errors"; then
    echo "no docked icon for $2: $(cat "$work/launched")" >&2
    cat "$work/launch-errors" >&2
    exit 1
  fi
  read -r launched_pid launched_ms <"$work/launched"
  pids+=("$launched_pid")
}

stop() { # pid
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.05; done
  kill -KILL "$1" 2>/dev/null || true
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2)}'; }

# Time to docking. Each round starts in a fresh home, where Corvane's first launch also finds its
# update check due, then launches Corvane once more in that home; the bare application goes before
# each, so a busy moment of the machine falls on both alike. Round 0 warms the caches, uncounted.
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/dock-bare"
: >"$work/dock-fresh"
: >"$work/dock-warm"
for i in $(seq 0 "$launches"); do
  make_home "$work/home-$i"
  use_home "$work/home-$i"
  for kind in fresh warm; do
    launch "$bare_cpu" "$bare"
    [ "$i" -gt 0 ] && echo "$launched_ms" >>"$work/dock-bare"
    stop "$launched_pid"
    launch "$corvane_cpu" "$work/bin/corvane"
    [ "$i" -gt 0 ] && echo "$launched_ms" >>"$work/dock-$kind"
    stop "$launched_pid"
  done
done

# The idle pair: Corvane's first launch in a fresh home (as at a login), beside the bare application.
make_home "$work/home-idle"
use_home "$work/home-idle"
launch "$corvane_cpu" "$work/bin/corvane"
corvane_pid="$launched_pid"
launch "$bare_cpu" "$bare"
bare_pid="$launched_pid"

# Per thread: "tid name voluntary-switches cpu-nanoseconds involuntary-switches". A voluntary
# switch is the thread going to sleep, so each stands for one wake-up; involuntary ones are
# preemptions, which follow the machine's load, not the application.
snapshot() { # pid
  local t name sw
  for t in /proc/"$1"/task/*; do
    name="$(tr ' ' '_' <"$t/comm" 2>/dev/null)" || continue
    sw="$(awk '/^voluntary_ctxt_switches/ {v = $2} /^nonvoluntary_ctxt_switches/ {n = $2} END {print v, n}' \
      "$t/status" 2>/dev/null)" || continue
    read -r v n <<<"$sw"
    echo "${t##*/} $name $v $(cut -d' ' -f1 "$t/schedstat" 2>/dev/null || echo 0) $n"
  done
}

echo "idle for ${idle} s, then measuring for ${measure} s"
sleep "$idle"
snapshot "$corvane_pid" >"$work/c0"
snapshot "$bare_pid" >"$work/b0"
sleep "$measure"
snapshot "$corvane_pid" >"$work/c1"
snapshot "$bare_pid" >"$work/b1"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

report() { # label pid before after dockfiles...
  local rss threads
  rss="$(awk '/VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$2/status")"
  threads="$(wc -l <"$4")"
  echo "== $1"
  awk -v s="$measure" '
    NR == FNR { sw[$1] = $3; ns[$1] = $4; pre[$1] = $5; next }
    { dsw = $3 - ($1 in sw ? sw[$1] : 0); dns = $4 - ($1 in ns ? ns[$1] : 0)
      dpre = $5 - ($1 in pre ? pre[$1] : 0)
      tsw += dsw; tns += dns; tpre += dpre
      if (dsw > 0) printf "  wake-ups/s %-20s %.2f\n", $2 " (" $1 ")", dsw / s }
    END { printf "  wake-ups/s, all threads   %.2f\n  preemptions/s             %.2f\n", tsw / s, tpre / s
          printf "  CPU, %% of one core        %.3f\n", tns / 1e9 / s * 100 }
  ' "$3" "$4"
  echo "  RSS                       $rss MB"
  echo "  threads                   $threads"
  if [ "$mappings" -gt 0 ]; then
    echo "  resident by mapping (MB):"
    awk '/^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6 ? $6 : "[anonymous]"); sub(/.*\//, "", name) }
         /^Rss:/ { rss[name] += $2 }
         END { for (n in rss) printf "    %7.1f  %s\n", rss[n] / 1024, n }' "/proc/$2/smaps" |
      sort -rn | head -n "$mappings"
  fi
  local f
  for f in "${@:5}"; do
    echo "  docked after exec, ${f##*dock-} home: median $(median <"$f") ms (of $(wc -l <"$f"): $(sort -n "$f" | tr '\n' ' ' | sed 's/ $//'))"
  done
}
report "corvane ($exe)" "$corvane_pid" "$work/c0" "$work/c1" "$work/dock-fresh" "$work/dock-warm"
report "bare Qt tray" "$bare_pid" "$work/b0" "$work/b1" "$work/dock-bare"
