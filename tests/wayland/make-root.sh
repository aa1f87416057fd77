#!/usr/bin/env bash
# Usage: tests/wayland/make-root.sh
# A Debian 13 root holding the compositor stacks of both Wayland desktops (packages.txt): made from
# tests/package/make-chroot.sh's clean trixie root with apt, which checks the archive's signatures.
# Cached beside that root, keyed by the root it starts from, this script and the package list; only
# older roots of this kind are ever deleted. Treat the result as read-only (run.sh lays a writable
# layer over it). Prints the root's path on its last line.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cache="${KORVANE_CHROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane/chroot}"
[ "$(id -u)" -eq 0 ] || { echo "wayland: make-root needs root (debootstrap, chroot)" >&2; exit 1; }
base="$("$root/tests/package/make-chroot.sh" trixie | tail -n1)"
name=trixie-wayland
key="$( { basename "$base"; cat "$here/make-root.sh" "$here/packages.txt"; } | sha256sum | cut -c1-16)"
dir="$cache/$name-$key"
if [ -f "$dir/.complete" ]; then
  echo "wayland: cached $dir" >&2
  echo "$dir"
  exit 0
fi

work="$cache/work-$name-$key"
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
cp -a "$base" "$work"
rm -f "$work/.complete"
mapfile -t packages < <(sed 's/#.*//' "$here/packages.txt" | tr -s ' \t' '\n' | grep .)
archives="$cache/archives-$name"
mkdir -p "$archives/partial"
log="$cache/apt-$name.log"
echo "wayland: installing ${#packages[@]} packages into a copy of $base" >&2
# shellcheck disable=SC2016  # expanded inside the root
if ! "$root/tests/package/in-chroot.sh" --bind "$archives" /var/cache/apt/archives "$work" \
  bash -euo pipefail -c 'apt-get update -q
    apt-get install -y -q --no-install-recommends "$@"' apt "${packages[@]}" >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  exit 1
fi
touch "$work/.complete"
rm -rf "$dir"
mv "$work" "$dir"
trap - EXIT
find "$cache" -maxdepth 1 -name "$name-????????????????" ! -name "$name-$key" -exec rm -rf {} +
echo "wayland: built $dir ($(du -sh "$dir" | cut -f1))" >&2
echo "$dir"
