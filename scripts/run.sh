#!/usr/bin/env bash
# Installs what is needed, builds the program (Release) and runs it. Without a Bluetooth adapter it
# runs with a virtual phone. Arguments are passed on to korvane (see korvane --help).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"

build="${KORVANE_BUILD_DIR:-$root/build}/release"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target korvane

if [ "$#" -eq 0 ] && ! compgen -G "/sys/class/bluetooth/hci*" >/dev/null; then
  set -- --virtual-phone
fi
exec "$build/main/korvane" "$@"
