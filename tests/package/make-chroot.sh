#!/usr/bin/env bash
# Usage: tests/package/make-chroot.sh SUITE [INSTALL-DEPS-OPTION]
# A minimal Debian root of SUITE (debootstrap --variant=minbase, from the archive the host's apt uses;
# debootstrap and apt check the archive's signatures). With an option, scripts/install-deps.sh runs
# inside it with that option, so the root holds the project's dependencies as that release has them.
# Cached under KORVANE_CHROOT_CACHE (default $XDG_CACHE_HOME/korvane/chroot), keyed by what it holds:
# the suite, the option, this script and the dependency list. Treat the result as read-only: copy it
# for a clean system. Prints the root's path on its last line.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
suite="$1"
deps="${2:-}"
cache="${KORVANE_CHROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane/chroot}"
[ "$(id -u)" -eq 0 ] || { echo "make-chroot: debootstrap needs root" >&2; exit 1; }
[[ "$suite" =~ ^[a-z]+$ ]] || { echo "make-chroot: not a suite name: $suite" >&2; exit 1; }
[[ "$deps" =~ ^(--[a-z]+)?$ ]] || { echo "make-chroot: not an option: $deps" >&2; exit 1; }

key="$( { echo "$suite $deps"; cat "$here/make-chroot.sh"; [ -z "$deps" ] || cat "$root/scripts/install-deps.sh"; } \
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
  echo "make-chroot: install-deps.sh $deps" >&2
  install -m 0755 "$root/scripts/install-deps.sh" "$work/root/install-deps.sh"
  if ! "$here/in-chroot.sh" "$work" /root/install-deps.sh "$deps" >"$cache/install-deps-$name.log" 2>&1; then
    tail -n 30 "$cache/install-deps-$name.log" >&2
    exit 1
  fi
  rm -f "$work/root/install-deps.sh"
  "$here/in-chroot.sh" "$work" apt-get clean
fi
touch "$work/.complete"
rm -rf "$dir"
mv "$work" "$dir"
trap - EXIT
# Older roots of the same kind are never used again.
find "$cache" -maxdepth 1 -name "$name-????????????????" ! -name "$name-$key" -exec rm -rf {} +
echo "make-chroot: built $dir ($(du -sh "$dir" | cut -f1))" >&2
echo "$dir"
