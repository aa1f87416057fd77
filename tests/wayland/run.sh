#!/usr/bin/env bash
# The InputCapture portal on the real compositors: a headless GNOME (mutter) and KDE (KWin) in a
# Debian 13 root (make-root.sh), input injected through each compositor's own emulation.
# Usage: tests/wayland/run.sh [--program DEB] [gnome|kde]...   (default: both desktops)
#   --program DEB  also the program itself, installed from its Debian 13 package DEB
#                  (tests/package/trixie.sh builds it), with a virtual phone under the display
#   KORVANE_BUILD_DIR     build folder (default: build); logs in its wayland/out/
#   KORVANE_CHROOT_CACHE  the Debian roots (default: $XDG_CACHE_HOME/korvane/chroot)
# The root stays read-only under a writable layer of this run's own. Everything runs in a mount and
# pid namespace of its own: no mount and no process outlives the run, whatever way it ends.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${KORVANE_BUILD_DIR:-$root/build}"
work="$build/wayland"
deb=""
if [ "${1:-}" = --program ]; then
  deb="$(realpath "${2:-}")"
  [ -f "$deb" ] || { echo "wayland: no package at ${2:-}" >&2; exit 1; }
  shift 2
fi
desktops=("${@:-gnome kde}")
read -r -a desktops <<<"${desktops[*]}"
for d in "${desktops[@]}"; do
  [[ "$d" =~ ^(gnome|kde)$ ]] || { echo "wayland: not a desktop: $d" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "wayland: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
"$root/scripts/install-deps.sh" --package

t0=$(date +%s)
image="$("$here/make-root.sh" | tail -n1)"
t1=$(date +%s)
echo "wayland: root ready in $((t1 - t0)) s"

rm -rf "$work"
mkdir -p "$work/upper" "$work/overlay-work" "$work/merged" "$work/mnt" "$work/out"
cp "$here/in-root.sh" "$here/desktops.sh" "$here/wayland_hands.cpp" "$work/mnt/"
[ -z "$deb" ] || cp "$deb" "$work/mnt/korvane.deb"
cache="${KORVANE_CHROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane/chroot}"
archives="$cache/archives-trixie-wayland"
mkdir -p "$archives/partial"

# A pid namespace of its own: when its first process ends (or is killed, with unshare), every process
# started in it ends too.
# shellcheck disable=SC2016  # expanded by the inner shell
timeout -k 10 600 unshare --mount --pid --fork --kill-child --propagation private -- \
  bash -euo pipefail -c '
  image="$1" work="$2" archives="$3"
  shift 3
  r="$work/merged"
  mount -t overlay overlay \
    -o "lowerdir=$image,upperdir=$work/upper,workdir=$work/overlay-work" "$r"
  mount -t proc proc "$r/proc"
  mount --rbind /sys "$r/sys"
  mount --rbind /dev "$r/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$r/tmp"
  mount -t tmpfs -o mode=0755 tmpfs "$r/run"
  mkdir -p "$r/mnt/wayland" "$r/mnt/out"
  mount --bind "$work/mnt" "$r/mnt/wayland"
  mount -o remount,bind,ro "$r/mnt/wayland"
  mount --bind "$work/out" "$r/mnt/out"
  mount --bind "$archives" "$r/var/cache/apt/archives"
  cp -L /etc/resolv.conf "$r/etc/resolv.conf"
  exec chroot "$r" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM=dumb bash ${KORVANE_WAYLAND_TRACE:+-x} /mnt/wayland/in-root.sh "$@"
' wayland "$image" "$work" "$archives" "${desktops[@]}" > >(tee "$work/out/summary") &
run=$!
trap 'kill "$run" 2>/dev/null || true' EXIT
rc=0
wait "$run" || rc=$?
trap - EXIT
t2=$(date +%s)
if [ "$rc" -ne 0 ]; then
  echo "wayland: FAIL (status $rc, $((t2 - t1)) s); logs in $work/out" >&2
  exit 1
fi
echo "wayland: PASS ($((t2 - t1)) s)"
