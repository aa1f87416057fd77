#!/bin/sh
# Runs inside the VM (started by /init, output in out/guest.log): brings up the Bluetooth stack with two
# virtual controllers on one virtual radio (or as many as guest/controllers says) and runs the scenarios. Every log lands in /share/out,
# written unbuffered or line by line so that a killed VM still leaves them readable.
set -u
share=/share
out=$share/out
guest=$share/guest
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PYTHONUNBUFFERED=1
cd /

step() { echo "guest: $(cut -d' ' -f1 /proc/uptime)s $*"; }

# Bounded wait on the VM's clock (a loop count would stretch when the host is slow):
# wait_for SECONDS COMMAND...
uptime_s() { cut -d. -f1 /proc/uptime; }
wait_for() {
  deadline=$(( $(uptime_s) + $1 )); shift
  while :; do
    "$@" >/dev/null 2>&1 && return 0
    [ "$(uptime_s)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

step "start"
modprobe hci_vhci || { echo "FAIL harness: no hci_vhci" >>"$out/summary"; exit 1; }
dbus-uuidgen --ensure
mkdir -p /run/dbus /var/lib/bluetooth
dbus-daemon --system --fork --nopidfile
wait_for 20 test -S /run/dbus/system_bus_socket || { echo "FAIL harness: no system bus" >>"$out/summary"; exit 1; }
step "system bus up"

# On the guest's own disk: Debian 13's btmon stopped writing a capture kept on the 9p share.
export KORVANE_VM_CAPTURE=/tmp/btmon.snoop
start_btmon() {
  btmon -w "$KORVANE_VM_CAPTURE" >/dev/null 2>>"$out/btmon.log" &
  btmon_pid=$!
}
start_btmon

start_bluetoothd() {
  # No HID host plugins: they would claim the peripheral's HID service and hide it from our central.
  /usr/libexec/bluetooth/bluetoothd -n -d --noplugin=input,hog >>"$out/bluetoothd.log" 2>&1 &
  echo $! >/run/bluetoothd.pid
}
controllers=$(cat "$guest/controllers" 2>/dev/null || echo 2)
last=$((controllers - 1))
both_adapters() {
  objs=$(dbus-send --system --print-reply --dest=org.bluez / \
    org.freedesktop.DBus.ObjectManager.GetManagedObjects 2>/dev/null) || return 1
  for i in $(seq 0 "$last"); do echo "$objs" | grep -q "\"/org/bluez/hci$i\"" || return 1; done
}
both_registered() {
  for i in $(seq 0 "$last"); do [ -e "/sys/class/bluetooth/hci$i" ] || return 1; done
}
init_failures() { dmesg | grep -c 'Bluetooth: hci[0-9]*: Opcode .* failed'; }
# Under emulation the kernel's first commands to a virtual controller can time out (seen as
# "hci0: Opcode 0x0c03 failed: -110"), leaving it unusable: start the radio again then. The radio
# comes up before bluetoothd, which would compete with btvirt for the CPU meanwhile.
tries=0
while :; do
  tries=$((tries + 1))
  failures=$(init_failures)
  btvirt -l"$controllers" >>"$out/btvirt.log" 2>&1 &
  btvirt_pid=$!
  if wait_for 15 both_registered; then
    sleep 3  # the kernel's setup commands of both controllers
    if [ "$(init_failures)" -eq "$failures" ]; then
      [ -f /run/bluetoothd.pid ] || start_bluetoothd
      wait_for 30 both_adapters && break
    fi
  fi
  if [ "$tries" -ge 4 ]; then
    echo "FAIL harness: the virtual controllers did not come up" >>"$out/summary"
    break
  fi
  step "controllers not both up; restarting btvirt"
  kill "$btvirt_pid"; wait "$btvirt_pid" 2>/dev/null
  wait_for 10 sh -c '! ls /sys/class/bluetooth/hci* >/dev/null 2>&1'
  # Debian 13's btmon stopped writing its capture once the controllers were gone and back: a new
  # capture for the controllers that stay.
  kill "$btmon_pid"; wait "$btmon_pid" 2>/dev/null
  start_btmon
done
step "bluetoothd and btvirt started ($tries tries)"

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
cp "$KORVANE_VM_CAPTURE" "$out/btmon.snoop"
# (no decoding here: btmon -r of 5.66 crashed on these captures; decode btmon.snoop elsewhere)
step "end"
