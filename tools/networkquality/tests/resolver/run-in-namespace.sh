#!/usr/bin/env bash
# Runs corvane-networkquality against the nginx test server in network and mount namespaces of its
# own, where /etc/resolv.conf names a DNS server on 127.0.0.1 (dns-server.py) and the test server
# goes by a name only that server knows. Nothing outside the namespaces sees either.
#
#   run-in-namespace.sh --tool PATH --sink PATH --server SCRIPT --dir DIR --name NAME
#                       [--config-by-address] [DNS options...] -- TOOL ARGUMENTS...
#
# DNS options go to dns-server.py (--answer-first N, --delay S). The configuration is fetched by
# NAME, or from 127.0.0.1 with --config-by-address (its URLs still name NAME). Prints the tool's
# standard output, passes its standard error through, and ends with the line
# "nq-namespace: exit STATUS after SECONDS s" on standard output. Needs root (or user namespaces).
set -uo pipefail

if [ -z "${NQ_IN_NAMESPACE:-}" ]; then
  exec env NQ_IN_NAMESPACE=1 unshare -n -m --propagation private "$0" "$@"
fi

here="$(cd "$(dirname "$0")" && pwd)"
tool="" sink="" server="" dir="" name="" by_address="" dns_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool="$2"; shift 2 ;;
    --sink) sink="$2"; shift 2 ;;
    --server) server="$2"; shift 2 ;;
    --dir) dir="$2"; shift 2 ;;
    --name) name="$2"; shift 2 ;;
    --config-by-address) by_address=1; shift ;;
    --answer-first|--delay) dns_args+=("$1" "$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "run-in-namespace: unknown argument $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$dir"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
}
trap cleanup EXIT

ip link set lo up || { echo "run-in-namespace: cannot bring lo up" >&2; exit 2; }
echo "nameserver 127.0.0.1" >"$dir/resolv.conf"
mount --bind "$dir/resolv.conf" /etc/resolv.conf || { echo "run-in-namespace: cannot bind-mount resolv.conf" >&2; exit 2; }

# Waits for a line starting with $2 in file $1 (what a background process prints when ready).
wait_for() {
  for _ in $(seq 200); do
    grep -q "^$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "run-in-namespace: $1 never said $2: $(tail -n 3 "$1" 2>/dev/null)" >&2
  return 1
}

python3 "$here/dns-server.py" --name "$name" --address 127.0.0.1 "${dns_args[@]}" >"$dir/dns.out" 2>"$dir/dns.err" &
pids+=($!)
wait_for "$dir/dns.out" READY || exit 2
"$server" --dir "$dir/server" --sink "$sink" --host "$name" --lifetime 120 --watch-pid $$ >"$dir/server.out" &
pids+=($!)
wait_for "$dir/server.out" READY || exit 2
# shellcheck disable=SC1091
. "$dir/server/server.env"
config="$NQ_CONFIG_URL"
[ -n "$by_address" ] && config="https://127.0.0.1:${NQ_BASE_URL##*:}/.well-known/nq"

start=$(date +%s%N)
"$tool" -C "$config" --ca-file "$NQ_CA_FILE" "$@"
status=$?
end=$(date +%s%N)
printf 'nq-namespace: exit %d after %s s\n' "$status" "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", (b - a) / 1e9 }')"
