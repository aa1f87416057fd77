#!/usr/bin/env bash
# Inside the Wayland test root (run.sh): builds the hands, then for each desktop named starts it,
# runs the checks against it and stops it. Logs go to /mnt/out/DESKTOP/.
set -euo pipefail
here=/mnt/wayland
# shellcheck source=tests/wayland/desktops.sh
. "$here/desktops.sh"
trap stop_desktop EXIT

# The project's warnings; libei's header is a system one, as CMake's imported targets make it.
# shellcheck disable=SC2046  # the flags are words
g++ -std=c++20 -O1 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion \
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Werror \
  $(pkg-config --cflags-only-I libei-1.0 | sed 's/-I/-isystem /g') \
  "$here/wayland_hands.cpp" -o /tmp/wayland-hands $(pkg-config --libs libei-1.0 libsystemd)

failed=0
for desktop in "$@"; do
  logs="/mnt/out/$desktop"
  mkdir -p "$logs"
  if ! "start_$desktop"; then
    echo "FAIL $desktop: the desktop did not start (logs in $logs)"
    failed=$((failed + 1))
    stop_desktop
    continue
  fi
  rc=0
  timeout -k 5 120 /tmp/wayland-hands "$desktop" portal >"$logs/portal.log" 2>&1 || rc=$?
  grep -E '^\[ *[0-9.]+\] (PASS|FAIL) ' "$logs/portal.log" | sed "s/^\[ *[0-9.]*\] /  $desktop portal: /"
  if [ "$rc" -ne 0 ]; then
    echo "FAIL $desktop portal (status $rc)"
    failed=$((failed + 1))
  else
    echo "PASS $desktop portal"
  fi
  stop_desktop
done
exit "$failed"
