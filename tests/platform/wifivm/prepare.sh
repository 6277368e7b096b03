#!/usr/bin/env bash
# Prepares, once per build, what the Wi-Fi VM test boots: Debian's 6.1 kernel and wireless-regdb,
# fetched by package name and unpacked into $1 (never installed), the module index for that tree,
# and a busybox initramfs that mounts the host's root over virtio-9p.
#   prepare.sh CACHE_DIR
# A finished cache is left alone; delete the folder to fetch a newer kernel.
set -euo pipefail
cache="${1:?usage: prepare.sh CACHE_DIR}"
here="$(cd "$(dirname "$0")" && pwd)"
# The initramfs is made again whenever its init script changes; the kernel is fetched once.
stamp="$(sha256sum "$here/init" | cut -c1-16)"
# Both VM tests prepare the same cache and may start together: one prepares, the other waits.
mkdir -p "$(dirname "$cache")"
exec 9>"$cache.lock"
flock 9
if [ -f "$cache/ready" ] && [ "$(sed -n 2p "$cache/ready")" = "$stamp" ]; then
  exit 0
fi
for tool in qemu-system-x86_64 busybox hostapd wpa_supplicant iw apt-get dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "prepare: $tool is missing (bash scripts/setup.sh --test)"; exit 1; }
done
if [ ! -f "$cache/kernel-ready" ]; then
rm -rf "$cache"
mkdir -p "$cache/debs" "$cache/root"
# The newest 6.1 kernel the configured archive offers.
kernel_pkg="$(apt-cache search --names-only '^linux-image-6\.1\.0-[0-9]+-amd64-unsigned$' | awk '{print $1}' |
  sort -V | tail -n 1)"
if [ -z "$kernel_pkg" ]; then
  apt-get update -q >/dev/null
  kernel_pkg="$(apt-cache search --names-only '^linux-image-6\.1\.0-[0-9]+-amd64-unsigned$' |
    awk '{print $1}' | sort -V | tail -n 1)"
fi
[ -n "$kernel_pkg" ] || { echo "prepare: the archive offers no linux-image-6.1.0-*-amd64-unsigned"; exit 1; }
# apt's download user must be able to write there.
chmod 777 "$cache/debs"
# Lists older than the archive can name a kernel it no longer serves: update them once and retry.
if ! (cd "$cache/debs" && apt-get download -q "$kernel_pkg" wireless-regdb >/dev/null); then
  apt-get update -q >/dev/null
  kernel_pkg="$(apt-cache search --names-only '^linux-image-6\.1\.0-[0-9]+-amd64-unsigned$' |
    awk '{print $1}' | sort -V | tail -n 1)"
  (cd "$cache/debs" && apt-get download -q "$kernel_pkg" wireless-regdb >/dev/null)
fi
for deb in "$cache"/debs/*.deb; do
  dpkg-deb -x "$deb" "$cache/root"
done
rm -rf "$cache/debs"
version="$(basename "$(ls -d "$cache"/root/lib/modules/*)")"
busybox depmod -b "$cache/root" "$version"
cp "$cache/root/boot/vmlinuz-$version" "$cache/vmlinuz"
echo "$kernel_pkg" >"$cache/kernel-ready"
fi
version="$(basename "$(ls -d "$cache"/root/lib/modules/*)")"

# The initramfs: busybox, the modules that reach the host's root, and the init script.
initramfs="$cache/initramfs"
rm -rf "$initramfs"
mkdir -p "$initramfs"/{bin,dev,proc,sys,host,lib/modules}
cp "$(command -v busybox)" "$initramfs/bin/busybox"
# The modules that reach the host's root, with what they depend on, in the kernel's own layout.
tree="$cache/root/lib/modules/$version"
mkdir -p "$initramfs/lib/modules/$version"
cp "$tree"/modules.dep "$tree"/modules.alias "$tree"/modules.builtin "$tree"/modules.order \
  "$initramfs/lib/modules/$version/" 2>/dev/null || true
for m in virtio_pci 9pnet_virtio 9p; do
  grep -E "/$m\.ko(\.[a-z]+)?:" "$tree/modules.dep" | tr -d ':' | tr ' ' '\n'
done | sort -u | while read -r f; do
  [ -n "$f" ] || continue
  mkdir -p "$initramfs/lib/modules/$version/$(dirname "$f")"
  cp "$tree/$f" "$initramfs/lib/modules/$version/$f"
done
# The kernel reads the regulatory database from its own root, which stays this initramfs.
mkdir -p "$initramfs/lib/firmware"
for f in regulatory.db regulatory.db.p7s; do
  cp "$cache/root/lib/firmware/$f-debian" "$initramfs/lib/firmware/$f"
done
cp "$here/init" "$initramfs/init"
chmod +x "$initramfs/init"
(cd "$initramfs" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1 >"$cache/initramfs.gz")
rm -rf "$initramfs"
printf '%s\n%s\n' "$version" "$stamp" >"$cache/ready"
echo "prepared $(cat "$cache/kernel-ready") ($version) in $cache"
