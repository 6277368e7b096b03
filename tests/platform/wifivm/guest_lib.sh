# What both guest scripts share, sourced from beside them in the guest (run.sh copies it there).

# Waits up to $1 s (guest time) for a command to succeed.
until_ok() {
  local limit=$1
  shift
  for _ in $(seq $((limit * 5))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}
wpa() { timeout 10 wpa_cli -p /run/wpa_supplicant -i wlan1 "$@"; }
connected() { wpa status 2>/dev/null | grep -q '^wpa_state=COMPLETED'; }
