#!/usr/bin/env bash
# Builds the Debian package from a clean copy of the tree and checks it: the version agrees with
# CMakeLists.txt, lintian finds nothing, the menu entry and the metainfo validate, `cmake --install`
# lays out the same files, and in a clean Debian 12 root apt installs it from Debian alone, after
# which the installed program answers --version, --help and `man korvane`, and a headless start with
# a virtual phone under Xvfb, driven by XTest, takes control of the phone (install-check.sh).
#   KORVANE_BUILD_DIR     build folder (default: build); the package work is in its package/ folder,
#                         and its gcc/ build, when there, is the one `cmake --install` is checked with
#   KORVANE_CHROOT_CACHE  the Debian roots (default: $XDG_CACHE_HOME/korvane/chroot)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${KORVANE_BUILD_DIR:-$root/build}"
work="$build/package"
[ "$(id -u)" -eq 0 ] || { echo "package: needs root (debootstrap, chroot)" >&2; exit 1; }
"$root/scripts/install-deps.sh"
"$root/scripts/install-deps.sh" --package
fail() { echo "package: FAIL $*" >&2; exit 1; }
step() { echo "package: $*"; }
t0=$(date +%s)

version="$(sed -n 's/^project(Korvane VERSION \([0-9][0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")"
[ -n "$version" ] || fail "no project(Korvane VERSION ...) in CMakeLists.txt"
changelog="$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)"
[ "$changelog" = "$version" ] ||
  fail "debian/changelog is at $changelog, CMakeLists.txt at $version: add a changelog entry"

# The package's Depends name every QML module (but the tests') and font the interface loads at run
# time, as the dependency list has them.
depends_wanted="$(sed -e 's/#.*//' "$root/scripts/install-deps.sh" |
  grep -o '\b\(qml6-module-[a-z0-9-]*\|fonts-[a-z0-9-]*\)' | grep -vx 'qml6-module-qttest' | sort -u)"

step "building korvane $version from a clean copy of the tree"
rm -rf "$work"
src="$work/src/korvane-$version"
mkdir -p "$src"
git -C "$root" ls-files -z --cached --others --exclude-standard |
  tar -C "$root" --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$src" -xf -
# Without its tests: the g++ and clang builds have just run every one of them on Debian 12.
(cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -b -us -uc -Pnocheck) \
  >"$work/dpkg-buildpackage.log" 2>&1 || { tail -n 40 "$work/dpkg-buildpackage.log" >&2; fail "dpkg-buildpackage"; }
deb="$work/src/korvane_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $(basename "$deb")"
t1=$(date +%s)
step "built $(basename "$deb") in $((t1 - t0)) s"

lintian_rc=0
lintian --fail-on error,warning --info "$work/src/korvane_${version}_amd64.changes" \
  >"$work/lintian.log" 2>&1 || lintian_rc=$?
grep -v '^running with root privileges' "$work/lintian.log" >&2 || true
[ "$lintian_rc" -eq 0 ] || fail "lintian"
step "lintian: no errors, no warnings"

depends="$(dpkg-deb -f "$deb" Depends)"
for p in $depends_wanted; do
  [[ ", $depends," == *", $p,"* || ", $depends," == *", $p ("* ]] || fail "Depends lacks $p"
done

files="$work/files"
dpkg-deb -x "$deb" "$files"
desktop-file-validate "$files/usr/share/applications/org.korvane.Korvane.desktop" || fail "desktop entry"
appstreamcli validate --no-net --explain "$files/usr/share/metainfo/org.korvane.Korvane.metainfo.xml" ||
  fail "metainfo"
grep -q "<release version=\"$version\"" "$files/usr/share/metainfo/org.korvane.Korvane.metainfo.xml" ||
  fail "the metainfo's release is not $version"
step "desktop entry and metainfo valid"

# cmake --install with DESTDIR: the package's files, byte for byte (the manual page uncompressed).
cmake_build="$build/gcc"
if [ ! -x "$cmake_build/main/korvane" ]; then
  cmake_build="$work/cmake"
  cmake -S "$src" -B "$cmake_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF >/dev/null
  cmake --build "$cmake_build" -j "$(nproc)" --target korvane >/dev/null
fi
DESTDIR="$work/destdir" cmake --install "$cmake_build" --prefix /usr >/dev/null
gunzip "$files/usr/share/man/man1/korvane.1.gz"
listing() { (cd "$1" && find . ! -type d ! -path './usr/share/doc/*' | sort); }
diff <(listing "$files") <(listing "$work/destdir") >&2 || fail "cmake --install lays out other files"
while read -r f; do
  [ "$f" = ./usr/bin/korvane ] || cmp -s "$files/$f" "$work/destdir/$f" || fail "$f differs"
done < <(listing "$files")
step "cmake --install: the same files"

step "installing into a clean Debian 12 root"
"$here/install-check.sh" bookworm "$deb" "$work"
t3=$(date +%s)
step "PASS ($((t3 - t0)) s)"
