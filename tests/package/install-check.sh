#!/usr/bin/env bash
# Usage: tests/package/install-check.sh SUITE DEB WORK
# Installs DEB with apt into a clean root of SUITE (a copy of make-chroot.sh's, in WORK/SUITE) and
# checks that apt resolved it from Debian alone, that the installed program answers --version,
# --help and `man korvane`, and that a headless start takes control of a virtual phone
# (headless-start.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
suite="$1"
deb="$2"
work="$3"
fail() { echo "package: FAIL ($suite) $*" >&2; exit 1; }
version="$(dpkg-deb -f "$deb" Version)"
t0=$(date +%s)
pristine="$("$here/make-chroot.sh" "$suite" | tail -n1)"
system="$work/$suite"
rm -rf "$system" "$work/mnt-$suite"
cp -a "$pristine" "$system"
archives="${KORVANE_CHROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane/chroot}/archives-$suite"
mkdir -p "$archives/partial" "$work/mnt-$suite"
cp "$deb" "$here/headless-start.sh" "$work/mnt-$suite/"
in_system() {
  "$here/in-chroot.sh" --bind "$archives" /var/cache/apt/archives \
    --ro-bind "$work/mnt-$suite" /mnt/package "$system" "$@"
}
log="$work/apt-$suite.log"
in_system apt-get update -q >"$log" 2>&1 || { cat "$log" >&2; fail "apt-get update"; }
in_system apt-get install -y -q --no-install-recommends "/mnt/package/$(basename "$deb")" \
  >>"$log" 2>&1 || { tail -n 30 "$log" >&2; fail "apt-get install ./$(basename "$deb")"; }
t1=$(date +%s)
echo "package: $suite: apt-get install resolved $(grep -c '^Setting up' "$log") packages from Debian ($((t1 - t0)) s)"

[ "$(in_system korvane --version)" = "korvane $version" ] || fail "korvane --version"
in_system korvane --help | grep -q -- '--virtual-phone' || fail "korvane --help"
in_system sh -c 'ls /usr/lib/*/qt6/plugins/imageformats/libqsvg.so' >/dev/null 2>&1 ||
  fail "Qt's SVG image plugin, which draws the pages' icons, is not installed"
# What the checks below use, installed after the package so that they resolve nothing for it.
in_system apt-get install -y -q --no-install-recommends man-db xvfb xdotool >>"$log" 2>&1 ||
  { tail -n 30 "$log" >&2; fail "apt-get install man-db xvfb xdotool"; }
in_system env MANPAGER=cat MANWIDTH=100 man korvane 2>&1 | grep -q -- '--virtual-phone' ||
  fail "man korvane"
echo "package: $suite: korvane --version, --help and man korvane answer"
in_system bash /mnt/package/headless-start.sh || fail "headless start"
