#!/usr/bin/env bash
# Usage: tests/package/make-chroot.sh SUITE [--build-deps]
# A minimal Debian root of SUITE (debootstrap --variant=minbase, from the archive the host's apt uses;
# debootstrap and apt check the archive's signatures). With --build-deps it also holds what building
# the package needs there: build-essential and the Build-Depends of debian/control, tests' included.
# Cached under KORVANE_CHROOT_CACHE (default $XDG_CACHE_HOME/korvane/chroot), keyed by what it holds:
# the suite, this script and, with --build-deps, debian/control. Treat the result as read-only: copy
# it for a clean system. Prints the root's path on its last line.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
suite="$1"
deps="${2:-}"
cache="${KORVANE_CHROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane/chroot}"
[ "$(id -u)" -eq 0 ] || { echo "make-chroot: debootstrap needs root" >&2; exit 1; }
[[ "$suite" =~ ^[a-z]+$ ]] || { echo "make-chroot: not a suite name: $suite" >&2; exit 1; }
[[ "$deps" =~ ^(--build-deps)?$ ]] || { echo "make-chroot: not an option: $deps" >&2; exit 1; }

key="$( { echo "$suite $deps"; cat "$here/make-chroot.sh"; [ -z "$deps" ] || cat "$root/debian/control"; } \
  | sha256sum | cut -c1-16)"
name="$suite${deps:+-${deps#--}}"
dir="$cache/$name-$key"
if [ -f "$dir/.complete" ]; then
  echo "make-chroot: cached $dir" >&2
  echo "$dir"
  exit 0
fi

mirror="$("$root/scripts/debian-mirror.sh")"
mkdir -p "$cache/debs-$suite"
work="$cache/work-$name-$key"
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
echo "make-chroot: debootstrap $suite" >&2
if ! debootstrap --variant=minbase --cache-dir="$cache/debs-$suite" "$suite" "$work" "$mirror" \
  >"$cache/debootstrap-$name.log" 2>&1; then
  tail -n 30 "$cache/debootstrap-$name.log" >&2
  exit 1
fi
if [ -n "$deps" ]; then
  echo "make-chroot: build dependencies" >&2
  install -D -m 0644 -t "$work/root/src/debian" "$root/debian/control" "$root/debian/changelog"
  if ! "$here/in-chroot.sh" "$work" bash -euo pipefail -c '
      apt-get update -q
      apt-get install -y -q --no-install-recommends build-essential dpkg-dev
      apt-get build-dep -y -q --no-install-recommends /root/src
      apt-get clean' >"$cache/build-deps-$name.log" 2>&1; then
    tail -n 30 "$cache/build-deps-$name.log" >&2
    exit 1
  fi
  rm -rf "$work/root/src"
fi
touch "$work/.complete"
rm -rf "$dir"
mv "$work" "$dir"
trap - EXIT
# Older roots of the same kind are never used again.
find "$cache" -maxdepth 1 -name "$name-????????????????" ! -name "$name-$key" -exec rm -rf {} +
echo "make-chroot: built $dir ($(du -sh "$dir" | cut -f1))" >&2
echo "$dir"
