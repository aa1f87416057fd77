#!/usr/bin/env bash
# Usage: tests/package/in-chroot.sh [--bind SRC DST | --ro-bind SRC DST]... ROOT COMMAND [ARG...]
# Runs COMMAND as root inside the Debian root ROOT, with /proc, /dev, the host's name resolution, a
# fresh /tmp and the given folders bound in (DST inside the root). Every mount lives in a mount
# namespace of its own, so none outlives the command, whatever way it ends.
set -euo pipefail
binds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --bind | --ro-bind) binds+=("$1" "$2" "$3"); shift 3 ;;
    *) break ;;
  esac
done
chroot_dir="$1"
shift
[ -d "$chroot_dir/usr/bin" ] || { echo "in-chroot: not a Debian root: $chroot_dir" >&2; exit 1; }
cp -L /etc/resolv.conf "$chroot_dir/etc/resolv.conf"

# shellcheck disable=SC2016  # expanded by the inner shell
exec unshare --mount --propagation private -- bash -euo pipefail -c '
  root="$1"; shift
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  while [ "$1" = --bind ] || [ "$1" = --ro-bind ]; do
    mkdir -p "$root$3"
    mount --bind "$2" "$root$3"
    [ "$1" = --ro-bind ] && mount -o remount,bind,ro "$root$3"
    shift 3
  done
  shift  # the end of the binds
  exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive "$@"
' in-chroot "$chroot_dir" "${binds[@]}" -- "$@"
