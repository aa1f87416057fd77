#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need. Safe to run again:
# apt is only called when something is missing. With --vm, only what the BlueZ virtual-machine test
# needs on the host (large, so the ordinary build does not pay for it); with --package, what building
# and checking the Debian package needs (tests/package).
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config g++ clang libclang-rt-14-dev clang-format clang-tidy git
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # core
  nlohmann-json3-dev libutf8proc-dev
  # runtime and Bluetooth
  libasio-dev libsystemd-dev
  # X11 input side, and the X server and RandR tool its integration tests start
  libxcb1-dev libxcb-xinput-dev libxcb-xfixes0-dev libxcb-randr0-dev libxcb-xkb-dev
  libxcb-screensaver0-dev
  libxcb-xtest0-dev
  xvfb x11-xserver-utils
  # desktop and BlueZ tests: their private message buses
  dbus-daemon
  # the desktop interface: Qt Quick and the QML modules its pages load at run time
  qt6-base-dev qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-controls
  qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtquick-layouts
  qml6-module-qtqml-workerscript qml6-module-qtquick-shapes qml6-module-qttest
  # the status item's icon drawn from its SVG, and the SVG image plugin the pages' icons need
  qt6-svg-dev
  # the pages' Chinese text, in the Simplified Chinese face the interface names
  fonts-noto-cjk
  # tests: a real tray host (its notification area hosts status notifier items), and XTest clicks
  xfce4-panel xdotool imagemagick libxcb-shape0-dev
)
case "${1:-}" in
  --vm)
    # tests/bluez-vm: image from Debian packages, booted under QEMU
    packages=(debootstrap qemu-system-x86 cpio kmod)
    ;;
  --package)
    # tests/package: the package build (its build dependencies are in the default set), its
    # checks, and the chroots it is installed into
    packages=(dpkg-dev debhelper lintian appstream desktop-file-utils debootstrap)
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
