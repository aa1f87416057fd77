#!/usr/bin/env bash
# Usage: tests/bluez-vm/build-image.sh [SUITE]   (default: bookworm, Debian 12)
# Builds the test VM: the suite's kernel and an initramfs holding a minimal root of that suite with the
# packages of packages.txt and our init. Everything comes from Debian's archive through debootstrap and
# apt (both check the archive's signatures). The result is cached per suite under a key made of the
# inputs (suite, package list, kernel version, this script, init), so a run rebuilds only when one of
# them changes. Our own binaries and scenario scripts never enter the image: they come in over the 9p
# share.
#
# Prints the image folder (holding vmlinuz and initrd.cpio) on its last line.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
suite="${1:-bookworm}"
[[ "$suite" =~ ^[a-z]+$ ]] || { echo "build-image: not a suite name: $suite" >&2; exit 1; }
top="${KORVANE_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane/bluez-vm}"
cache="$top/$suite"
# The archive the host's apt uses (KORVANE_VM_MIRROR overrides it).
mirror="${KORVANE_VM_MIRROR:-$("$here/../../scripts/debian-mirror.sh")}"
mkdir -p "$cache/debs" "$cache/kernel" "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial" \
  "$cache/apt/sources.list.d"

[ "$(id -u)" -eq 0 ] || { echo "build-image: debootstrap needs root" >&2; exit 1; }

mapfile -t packages < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$here/packages.txt")
# The suite's package lists, apart from the host's own apt state (the host may run another suite).
printf 'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' "$mirror" "$suite" \
  >"$cache/apt/sources.list"
suite_apt() {
  local tool="$1"; shift
  "$tool" -q -o APT::Sandbox::User=root -o Dir::Etc::SourceList="$cache/apt/sources.list" -o Dir::Etc::SourceParts="$cache/apt/sources.list.d" \
    -o Dir::State::Lists="$cache/apt/lists" -o Dir::Cache="$cache/apt/cache" "$@"
}
# The kernel behind the metapackage, and the image's key.
identify() {
  kernel_pkg="$(suite_apt apt-cache depends linux-image-amd64 2>/dev/null \
    | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n1)"
  [ -n "$kernel_pkg" ] || return 1
  kernel_ver="$(suite_apt apt-cache show "$kernel_pkg" | sed -n 's/^Version: //p' | head -n1)"
  key="$( { printf '%s\n' "$suite" "${packages[@]}" "$kernel_pkg" "$kernel_ver"; cat "$here/build-image.sh" "$here/init"; } \
    | sha256sum | cut -c1-16)"
  image="$cache/image-$key"
}
cached() { [ -f "$image/initrd.cpio" ] && [ -f "$image/vmlinuz" ]; }

identify || true
if [ -z "${kernel_pkg:-}" ] || ! cached; then
  # About to build: the lists may name a kernel the archive no longer has.
  suite_apt apt-get update >&2
  identify || { echo "build-image: no kernel package behind linux-image-amd64 in $suite" >&2; exit 1; }
fi
if cached; then
  echo "build-image: cached $image" >&2
  echo "$image"
  exit 0
fi

work="$cache/work-$key"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# Kernel: unpacked, not installed, keeping only the modules the tests load (and what they need).
kdir="$cache/kernel/$kernel_pkg-$kernel_ver"
if [ ! -d "$kdir/boot" ]; then
  rm -rf "$kdir" "$cache/kernel/dl"
  mkdir -p "$cache/kernel/dl"
  (cd "$cache/kernel/dl" && suite_apt apt-get download "$kernel_pkg")
  dpkg -x "$cache/kernel/dl/"*.deb "$kdir.tmp"
  rm -rf "$cache/kernel/dl"
  mv "$kdir.tmp" "$kdir"
fi
# Debian 13's kernel package keeps its modules under /usr.
kmods="$kdir/lib/modules"
[ -d "$kmods" ] || kmods="$kdir/usr/lib/modules"
kernel_release="$(ls "$kmods")"

root="$work/root"
echo "build-image: debootstrap $suite with ${#packages[@]} packages" >&2
debootstrap --variant=minbase --cache-dir="$cache/debs" \
  --include="$(IFS=,; echo "${packages[*]}")" "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 \
  || { tail -n 30 "$work/debootstrap.log" >&2; exit 1; }

# Space the tests never use: documentation, locales, apt lists, the GL drivers (Xvfb runs without GLX).
rm -rf "$root"/usr/share/{doc,man,info,locale} "$root"/var/lib/apt/lists/* "$root"/var/cache/apt/* \
  "$root"/usr/lib/x86_64-linux-gnu/dri "$root"/usr/lib/x86_64-linux-gnu/libLLVM-*.so*

mods="$root/lib/modules/$kernel_release"
mkdir -p "$mods"
cp "$kmods/$kernel_release/modules.order" "$kmods/$kernel_release/modules.builtin"* "$mods/"
for sub in drivers/bluetooth net/bluetooth net/rfkill net/9p fs/9p fs/netfs fs/fscache drivers/virtio \
  crypto lib; do
  if [ -d "$kmods/$kernel_release/kernel/$sub" ]; then
    mkdir -p "$mods/kernel/$sub"
    cp -r "$kmods/$kernel_release/kernel/$sub/." "$mods/kernel/$sub/"
  fi
done
# The root's own depmod, which knows how that kernel's modules are compressed.
chroot "$root" depmod "$kernel_release"

install -m 0755 "$here/init" "$root/init"
echo korvane-vm >"$root/etc/hostname"

out="$work/image"
mkdir -p "$out"
(cd "$root" && find . -print0 | cpio --null -o -H newc --quiet) >"$out/initrd.cpio"
cp "$kdir/boot/vmlinuz-$kernel_release" "$out/vmlinuz"
rm -rf "$image"
mv "$out" "$image"
# Older images of this suite are never used again.
find "$cache" -maxdepth 1 -name 'image-*' ! -name "image-$key" -exec rm -rf {} +
echo "build-image: built $image ($(du -sh "$image/initrd.cpio" | cut -f1))" >&2
echo "$image"
