#!/usr/bin/env bash
# Inside the system the package was installed into: `korvane --headless --virtual-phone` on an Xvfb
# of its own. The virtual phone is added against the bottom edge of the display, centred (the first
# free place); XTest pushes the pointer across that edge until the program logs that it controls the
# phone. A second start then quits at once, leaving the first running; SIGTERM stops that one with
# status 0.
set -euo pipefail
width=1920
height=1080
export HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/runtime
mkdir -p "$HOME"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
log=/tmp/korvane.log

# The X server picks a free display (the host's other X servers share the abstract socket names)
# and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp 3>/tmp/display >/tmp/xvfb.log 2>&1 &
xvfb=$!
program=""
finish() {
  [ -z "$program" ] || kill "$program" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap finish EXIT
for _ in $(seq 100); do
  [ -s /tmp/display ] && break
  sleep 0.1
done
[ -s /tmp/display ] || { cat /tmp/xvfb.log >&2; echo "headless: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 /tmp/display)"
xdotool getdisplaygeometry >/dev/null || { cat /tmp/xvfb.log >&2; echo "headless: no Xvfb" >&2; exit 1; }

korvane --headless --virtual-phone >"$log" 2>&1 &
program=$!
logged() { grep -q -- "$1" "$log"; }
# Every second: up to two points above the edge, then four points down across it.
for _ in $(seq 30); do
  logged "controlling Virtual phone 1" && break
  kill -0 "$program" 2>/dev/null || break
  xdotool mousemove $((width / 2)) $((height - 3))
  sleep 0.5
  xdotool mousemove_relative -- 0 4
  sleep 0.5
done
if ! logged "controlling Virtual phone 1"; then
  cat "$log" >&2
  echo "headless: the program never took control of the virtual phone" >&2
  exit 1
fi
# What the menu entry does while it runs: a second copy hands over to the first and quits.
if ! timeout 10 korvane --headless --virtual-phone >/tmp/second.log 2>&1 || ! kill -0 "$program"; then
  cat /tmp/second.log >&2
  echo "headless: a second copy did not hand over to the running one" >&2
  exit 1
fi
kill -TERM "$program"
rc=0
wait "$program" || rc=$?
program=""
if [ "$rc" -ne 0 ] || ! logged "stopped"; then
  cat "$log" >&2
  echo "headless: exit status $rc on SIGTERM" >&2
  exit 1
fi
echo "headless: controlled the virtual phone, a second copy handed over, stopped on SIGTERM"
