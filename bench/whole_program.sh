#!/usr/bin/env bash
# The whole program at a real input rate: starts Xvfb and `korvane --headless --virtual-phone`
# (with DESKTOP=1 the desktop program, for a build whose desktop program adds the virtual phone
# itself; today's leaves that to the user in the popover), then drives a 1000 Hz XTest mouse in
# four phases:
#   desktop  circling in the middle of the display, far from the phone's edge
#   phone    circling on the phone (the cursor held at its anchor, every move forwarded)
#   resting  on the phone, the mouse still
#   idle     back on the desktop, the mouse still
# For each phase it prints the CPU of the program (all threads) and of the X server as a percentage
# of one core, and their wake-ups per second (voluntary context switches of all threads), from
# /proc over PHASE_SECONDS (10 unless set). A thread that ends during a phase takes its wake-ups
# along (the figure is then a floor). It prints; it never judges a figure.
#   bench/whole_program.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:?build directory}" && pwd)"
korvane="$build/main/korvane"
pointer="$build/bench/xtest_pointer"
seconds="${PHASE_SECONDS:-10}"
for tool in "$korvane" "$pointer"; do
  if [ ! -x "$tool" ]; then
    echo "whole_program: $tool is not built; skipped"
    exit 0
  fi
done
if ! command -v Xvfb >/dev/null || ! command -v script >/dev/null; then
  echo "whole_program: needs Xvfb and script; skipped"
  exit 0
fi

scratch="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The first display number free here and in the abstract socket namespace: an Xvfb that cannot
# listen ends at once.
display=""
for n in $(seq 140 199); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
  xvfb=$!
  sleep 0.5
  if kill -0 "$xvfb" 2>/dev/null; then
    display=":$n"
    pids+=("$xvfb")
    break
  fi
done
[ -n "$display" ] || { echo "whole_program: no display could be started; skipped"; exit 0; }
export DISPLAY="$display"
for _ in $(seq 100); do
  "$pointer" where >/dev/null 2>&1 && break
  sleep 0.1
done
if ! kill -0 "$xvfb" 2>/dev/null; then
  echo "whole_program: Xvfb did not start; skipped"
  cat "$scratch/xvfb.log"
  exit 0
fi

mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
mode=(--headless)
[ "${DESKTOP:-0}" = 1 ] && mode=()
# Under a terminal of its own, so that its log comes to the file rather than the journal.
HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/home/.config" \
  script -qfec "exec '$korvane' ${mode[*]} --virtual-phone" "$scratch/korvane.log" \
  </dev/null >/dev/null 2>&1 &
pids+=("$!")
program=""
for _ in $(seq 200); do
  program="$(pgrep -P "$!" || true)"
  [ -n "$program" ] && grep -q "added " "$scratch/korvane.log" 2>/dev/null && break
  sleep 0.1
done
if [ -z "$program" ] || ! grep -q "added " "$scratch/korvane.log"; then
  echo "whole_program: the program did not add its virtual phone; skipped"
  cat "$scratch/korvane.log" "$scratch/xvfb.log" 2>/dev/null || true
  exit 0
fi
sleep 2  # the phone connects and becomes ready

# CPU nanoseconds and voluntary context switches of every thread of a process, then the same for
# its main thread and for its thread named "bluetooth" alone.
sample() {
  local cpu=0 switches=0 mc=0 mw=0 bc=0 bw=0 task run v name
  for task in /proc/"$1"/task/*; do
    read -r run _ <"$task/schedstat" || continue
    v="$(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status" 2>/dev/null || true)"
    name="$(cat "$task/comm" 2>/dev/null || true)"
    cpu=$((cpu + run))
    switches=$((switches + ${v:-0}))
    if [ "${task##*/}" = "$1" ]; then
      mc=$run mw=${v:-0}
    elif [ "$name" = bluetooth ]; then
      bc=$((bc + run)) bw=$((bw + ${v:-0}))
    fi
  done
  echo "$cpu $switches $mc $mw $bc $bw"
}

phases=()
measure() {  # name, then the command that runs during the phase
  local name="$1"
  shift
  local p0 x0 t0 p1 x1 t1
  read -r -a p0 <<<"$(sample "$program")"
  read -r -a x0 <<<"$(sample "$xvfb")"
  t0="$(date +%s%N)"
  "$@"
  t1="$(date +%s%N)"
  read -r -a p1 <<<"$(sample "$program")"
  read -r -a x1 <<<"$(sample "$xvfb")"
  phases+=("$(awk -v n="$name" -v t=$((t1 - t0)) -v pc=$((p1[0] - p0[0])) -v pw=$((p1[1] - p0[1])) \
    -v xc=$((x1[0] - x0[0])) -v xw=$((x1[1] - x0[1])) \
    'BEGIN { if (pw < 0) pw = 0; printf "%-8s %9.3f %10.1f %9.3f %10.1f", n, 100*pc/t, pw*1e9/t, 100*xc/t, xw*1e9/t }')")
  # At 1000 events a second, 1 % of a core is 10 µs an event.
  threads+=("$(awk -v n="$name" -v t=$((t1 - t0)) -v mc=$((p1[2] - p0[2])) -v mw=$((p1[3] - p0[3])) \
    -v bc=$((p1[4] - p0[4])) -v bw=$((p1[5] - p0[5])) \
    'BEGIN { printf "%-8s %9.3f %10.1f %9.2f %9.3f %10.1f %9.2f", n, 100*mc/t, mw*1e9/t, 1e3*mc/t, 100*bc/t, bw*1e9/t, 1e3*bc/t }')")
}
threads=()

"$pointer" move 960 400
sleep 1
measure desktop "$pointer" circle "$seconds" 150
# Onto the phone at the bottom edge's middle, then a little way in.
"$pointer" move 960 1070
"$pointer" push 0 4 100
sleep 0.5
measure phone "$pointer" circle "$seconds" 60
measure resting sleep "$seconds"
held="$("$pointer" where)"
"$pointer" push 0 -8 200  # back across the edge onto the desktop
"$pointer" move 960 400
sleep 1
measure idle sleep "$seconds"

entered="$(grep -c "controlling " "$scratch/korvane.log" || true)"
echo "whole program: korvane ${mode[*]:-(desktop program)} --virtual-phone, 1000 Hz XTest mouse," \
  "${seconds} s a phase; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "the phone was entered ${entered} time(s); the pointer held at ${held} while on it"
printf '%-8s %9s %10s %9s %10s\n' phase "cpu %" "wakeups/s" "X cpu %" "X wakes/s"
printf '%s\n' "${phases[@]}"
echo "per thread (µs an event: CPU over the phase at 1000 events a second)"
printf '%-8s %9s %10s %9s %9s %10s %9s\n' phase "main %" "wakes/s" "µs/event" "bt %" "wakes/s" \
  "µs/event"
printf '%s\n' "${threads[@]}"
