#!/bin/sh
# Runs inside the VM (started by /init, output in out/guest.log): brings up the Bluetooth stack with two
# virtual controllers on one virtual radio and runs the scenarios. Every log lands in /share/out,
# written unbuffered or line by line so that a killed VM still leaves them readable.
set -u
share=/share
out=$share/out
guest=$share/guest
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PYTHONUNBUFFERED=1
cd /

step() { echo "guest: $(cut -d' ' -f1 /proc/uptime)s $*"; }

# Bounded wait: wait_for SECONDS COMMAND...
wait_for() {
  limit=$1; shift
  i=0
  while [ "$i" -lt $((limit * 10)) ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

step "start"
modprobe hci_vhci || { echo "FAIL harness: no hci_vhci" >>"$out/summary"; exit 1; }
dbus-uuidgen --ensure
mkdir -p /run/dbus /var/lib/bluetooth
dbus-daemon --system --fork --nopidfile
wait_for 20 test -S /run/dbus/system_bus_socket || { echo "FAIL harness: no system bus" >>"$out/summary"; exit 1; }
step "system bus up"

btmon -w "$out/btmon.snoop" >/dev/null 2>&1 &
btmon_pid=$!

start_bluetoothd() {
  /usr/libexec/bluetooth/bluetoothd -n -d >>"$out/bluetoothd.log" 2>&1 &
  echo $! >/run/bluetoothd.pid
}
start_bluetoothd
btvirt -l2 >"$out/btvirt.log" 2>&1 &
step "bluetoothd and btvirt started"

# Scenarios: one Python process per group, each appending PASS/FAIL lines to the summary.
export KORVANE_VM_OUT=$out KORVANE_VM_SHARE=$share
for scenario in $(cat "$guest/scenarios"); do
  step "scenario $scenario"
  timeout 300 python3 "$guest/central.py" "$scenario" >>"$out/central.log" 2>&1
  rc=$?
  grep -q "^[A-Z]* $scenario\b" "$out/summary" 2>/dev/null \
    || echo "FAIL $scenario: no result (central exited $rc)" >>"$out/summary"
done
step "scenarios done"

[ -f /run/bluetoothd.pid ] && kill "$(cat /run/bluetoothd.pid)" 2>/dev/null
sleep 0.5
kill "$btmon_pid" 2>/dev/null
wait "$btmon_pid" 2>/dev/null
btmon -r "$out/btmon.snoop" -T >"$out/btmon.txt" 2>&1 || true
step "end"
