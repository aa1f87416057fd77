#!/usr/bin/env bash
# Installs what is needed, checks formatting and clang-tidy (every file), then builds and tests
# twice: g++ Release with assertions kept, and clang with AddressSanitizer +
# UndefinedBehaviorSanitizer. Benchmarks are built and run once briefly;
# fuzz targets run a fixed number of iterations on their committed corpus. Then the real BlueZ stack
# in a QEMU virtual machine: our Bluetooth side and the whole program against a real central
# (tests/bluez-vm/run.sh), and two centrals on our one adapter on Debian 12's and Debian 13's BlueZ.
# Then the Debian package, built, checked and installed into a clean
# Debian 12 root (tests/package/run.sh), and the same on Debian 13 with every test run in the
# package build (tests/package/trixie.sh). Last, the InputCapture portal on the real compositors of
# GNOME and KDE, headless in a Debian 13 root, and that Debian 13 package's program driven there
# with a virtual phone (tests/wayland/run.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"
"$root/scripts/check-format.sh"
"$root/scripts/check-tidy.sh"

jobs="$(nproc)"
build="${KORVANE_BUILD_DIR:-$root/build}"

echo "== g++ Release (assertions on)"
cmake -S . -B "$build/gcc" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release \
  -DKORVANE_WERROR=ON -DKORVANE_BENCH=ON
cmake --build "$build/gcc" -j "$jobs"
ctest --test-dir "$build/gcc" --output-on-failure -j "$jobs"
"$root/scripts/run-benchmarks.sh" "$build/gcc"

echo "== clang ASan + UBSan"
cmake -S . -B "$build/clang-asan" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DKORVANE_WERROR=ON -DKORVANE_SANITIZE=ON -DKORVANE_FUZZ=ON
cmake --build "$build/clang-asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$build/clang-asan" --output-on-failure -j "$jobs"

echo "== BlueZ in a virtual machine (one boot for every scenario)"
KORVANE_BUILD_DIR="$build" "$root/tests/bluez-vm/run.sh"
echo "== BlueZ in a virtual machine: two centrals on our one adapter, Debian 12's and 13's BlueZ"
KORVANE_BUILD_DIR="$build" "$root/tests/bluez-vm/run.sh" two-centrals
KORVANE_VM_SUITE=trixie KORVANE_BUILD_DIR="$build" "$root/tests/bluez-vm/run.sh" two-centrals

echo "== Debian package: lintian, then installed into a clean Debian 12 root"
KORVANE_BUILD_DIR="$build" "$root/tests/package/run.sh"

echo "== Debian 13: the package built with every test, installed into a clean Debian 13 root"
KORVANE_BUILD_DIR="$build" "$root/tests/package/trixie.sh"

echo "== Wayland: headless GNOME and KDE in a Debian 13 root, input through their own emulation"
version="$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)"
KORVANE_BUILD_DIR="$build" "$root/tests/wayland/run.sh" \
  --program "$build/trixie/pkg/korvane_${version}_amd64.deb"
