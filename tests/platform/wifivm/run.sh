#!/usr/bin/env bash
# Boots the prepared kernel under qemu (software emulation, no network device but the hwsim radios)
# and runs a guest script in a chroot of this machine's root, with a results folder shared back as
# /run/out (the guest's /tmp and /run are its own).
#   run.sh CACHE_DIR GUEST_SCRIPT RESULTS_DIR [TIMEOUT_SECONDS] [-- KEY=VALUE...]
# The KEY=VALUE pairs are written to RESULTS_DIR/env for the guest script to source.
# CORVANE_VM_RADIOS (default 5) and CORVANE_VM_MEMORY (MiB, default 1024) size the guest.
set -euo pipefail
cache="${1:?usage: run.sh CACHE_DIR GUEST_SCRIPT RESULTS_DIR [TIMEOUT] [-- KEY=VALUE...]}"
script="$(realpath "${2:?guest script}")"
results="${3:?results folder}"
limit="${4:-600}"
shift $(($# >= 4 ? 4 : $#))
[ "${1:-}" = "--" ] && shift
mkdir -p "$results"
results="$(realpath "$results")"
rm -f "$results"/guest.log "$results"/console.log
cp "$script" "$results/guest.sh"
cp "$(dirname "$script")/guest_lib.sh" "$results/guest_lib.sh"
: >"$results/env"
for kv in "$@"; do printf '%q\n' "$kv" | sed 's/^\(.*\)$/export \1/' >>"$results/env"; done
version="$(head -n 1 "$cache/ready")"
start=$SECONDS
status=0
timeout --foreground -k 10 "$limit" qemu-system-x86_64 -accel tcg -cpu max -smp 2 -m "${CORVANE_VM_MEMORY:-1024}" \
  -nographic -no-reboot -nic none -monitor none -serial "file:$results/console.log" \
  -kernel "$cache/vmlinuz" -initrd "$cache/initramfs.gz" \
  -virtfs "local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap" \
  -virtfs "local,path=$results,mount_tag=out,security_model=none" \
  -append "console=ttyS0 quiet panic=-1 corvane.modules=$cache/root/lib/modules corvane.radios=${CORVANE_VM_RADIOS:-5}" \
  </dev/null >/dev/null 2>"$results/qemu.err" || status=$?
echo "vm: $((SECONDS - start)) s (kernel $version)"
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "vm: stopped after the limit of $limit s"
fi
exit "$status"
