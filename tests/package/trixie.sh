#!/usr/bin/env bash
# Debian 13: builds the project with its g++ (Release, warnings as errors) and runs every test, in a
# Debian 13 root holding the project's dependencies as that release has them (tests/package/
# make-chroot.sh, from the archive the host's apt uses). The tree is used as it is, untracked files
# included and ignored ones left out.
#   KORVANE_BUILD_DIR     build folder (default: build); this build is in its trixie/ folder
#   KORVANE_CHROOT_CACHE  the Debian roots (default: $XDG_CACHE_HOME/korvane/chroot)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${KORVANE_BUILD_DIR:-$root/build}/trixie"
[ "$(id -u)" -eq 0 ] || { echo "trixie: needs root (debootstrap, chroot)" >&2; exit 1; }
"$root/scripts/install-deps.sh" --package
t0=$(date +%s)
system="$("$here/make-chroot.sh" trixie --gcc | tail -n1)"
t1=$(date +%s)
echo "trixie: root ready in $((t1 - t0)) s"

rm -rf "$build/src"
mkdir -p "$build/src" "$build/gcc"
git -C "$root" ls-files -z --cached --others --exclude-standard |
  tar -C "$root" --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$build/src" -xf -
jobs="$(nproc)"
# shellcheck disable=SC2016  # expanded inside the root
"$here/in-chroot.sh" --ro-bind "$build/src" /src --bind "$build/gcc" /build "$system" \
  env HOME=/tmp bash -euo pipefail -c '
    g++ --version | head -n1
    # g++ 14 at -O3 reports impossible sizes on paths through Bytes that its invariants rule
    # out (a heap block of 2^63 bytes, the inline buffer written past its end after the heap took
    # over); g++ 12 does not. Every other warning stays an error.
    cmake -S /src -B /build -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release \
      -DKORVANE_WERROR=ON -DCMAKE_CXX_FLAGS="-Wno-alloc-size-larger-than -Wno-stringop-overflow" \
      >/dev/null
    cmake --build /build -j "$1"
    ctest --test-dir /build --output-on-failure -j "$1"
  ' trixie "$jobs"
t2=$(date +%s)
echo "trixie: built and tested in $((t2 - t1)) s"
