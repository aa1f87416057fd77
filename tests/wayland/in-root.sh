#!/usr/bin/env bash
# Inside the Wayland test root (run.sh): builds the hands, installs the program's package when run.sh
# was given one (/mnt/wayland/korvane.deb), then for each desktop named runs each check on a fresh
# start of that desktop: the portal as the hands' own client, then the program. Logs go to
# /mnt/out/DESKTOP/.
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
check_on() { # DESKTOP NAME COMMAND...
  local desktop="$1" name="$2" rc=0
  shift 2
  logs="/mnt/out/$desktop"
  mkdir -p "$logs"
  if ! "start_$desktop"; then
    echo "FAIL $desktop $name: the desktop did not start (logs in $logs)"
    failed=$((failed + 1))
    stop_desktop
    return
  fi
  timeout -k 5 300 "$@" >"$logs/$name.log" 2>&1 || rc=$?
  grep -E '^\[ *[0-9.]+\] (PASS|FAIL) ' "$logs/$name.log" |
    sed "s/^\[ *[0-9.]*\] /  $desktop $name: /"
  if [ "$rc" -ne 0 ]; then
    echo "FAIL $desktop $name (status $rc)"
    failed=$((failed + 1))
  else
    echo "PASS $desktop $name"
  fi
  stop_desktop
}

program=""
if [ -f "$here/korvane.deb" ]; then
  { apt-get update -q && apt-get install -y -q --no-install-recommends "$here/korvane.deb"; } \
    >/mnt/out/apt.log 2>&1 || { tail -n 20 /mnt/out/apt.log; echo "FAIL: korvane.deb"; exit 1; }
  program=yes
fi

for desktop in "$@"; do
  check_on "$desktop" portal /tmp/wayland-hands "$desktop" portal
  if [ -n "$program" ]; then
    mkdir -p "/tmp/home-$desktop"
    check_on "$desktop" program /tmp/wayland-hands "$desktop" program \
      env HOME="/tmp/home-$desktop" korvane --headless --virtual-phone
  fi
done
exit "$failed"
