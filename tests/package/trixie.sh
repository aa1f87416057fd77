#!/usr/bin/env bash
# Debian 13: builds the package there from a clean copy of the tree, running every test in the
# build (dh_auto_test), in a Debian 13 root holding the build dependencies as that release has them,
# then installs it into a clean Debian 13 root and checks it as tests/package/run.sh does on
# Debian 12 (install-check.sh). Both roots come from the archive the host's apt uses.
#   KORVANE_BUILD_DIR     build folder (default: build); this work is in its trixie/ folder
#   KORVANE_CHROOT_CACHE  the Debian roots (default: $XDG_CACHE_HOME/korvane/chroot)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="${KORVANE_BUILD_DIR:-$root/build}/trixie"
[ "$(id -u)" -eq 0 ] || { echo "trixie: needs root (debootstrap, chroot)" >&2; exit 1; }
"$root/scripts/install-deps.sh" --package
version="$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)"
t0=$(date +%s)
builder="$("$here/make-chroot.sh" trixie --build-deps | tail -n1)"
t1=$(date +%s)
echo "trixie: build root ready in $((t1 - t0)) s"

rm -rf "$work"
mkdir -p "$work/pkg/korvane-$version"
git -C "$root" ls-files -z --cached --others --exclude-standard |
  tar -C "$root" --null -T - --ignore-failed-read -cf - 2>/dev/null |
  tar -C "$work/pkg/korvane-$version" -xf -
# shellcheck disable=SC2016  # expanded inside the root
if ! "$here/in-chroot.sh" --bind "$work/pkg" /pkg "$builder" env HOME=/tmp bash -euo pipefail -c '
    g++ --version | head -n1
    cd "/pkg/korvane-$1"
    DEB_BUILD_OPTIONS="parallel=$2" dpkg-buildpackage -b -us -uc
  ' trixie "$version" "$(nproc)" >"$work/dpkg-buildpackage.log" 2>&1; then
  grep -v '^\[[0-9]*/[0-9]*\]' "$work/dpkg-buildpackage.log" | tail -n 60 >&2
  echo "trixie: FAIL dpkg-buildpackage" >&2
  exit 1
fi
head -n1 "$work/dpkg-buildpackage.log"
grep -E '^[0-9]+% tests passed' "$work/dpkg-buildpackage.log" | sed 's/^/trixie: /'
t2=$(date +%s)
echo "trixie: built korvane_${version}_amd64.deb and ran its tests in $((t2 - t1)) s"
# Debian 13 has libei: the package captures on Wayland only when it was built with it.
dpkg-deb -f "$work/pkg/korvane_${version}_amd64.deb" Depends | grep -qw libei1 ||
  { echo "trixie: FAIL the package was built without libei" >&2; exit 1; }

"$here/install-check.sh" trixie "$work/pkg/korvane_${version}_amd64.deb" "$work"
t3=$(date +%s)
echo "trixie: PASS ($((t3 - t0)) s)"
