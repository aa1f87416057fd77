#!/usr/bin/env bash
# Runs the BlueZ scenarios in a QEMU virtual machine (one boot for all of them) and reports what the
# central saw. Usage: tests/bluez-vm/run.sh [SCENARIO...]   (default: every scenario)
#   KORVANE_BUILD_DIR   build folder whose g++ build holds our binaries (default: build)
#   KORVANE_VM_CACHE    image cache (default: $XDG_CACHE_HOME/korvane/bluez-vm)
#   KORVANE_VM_TIMEOUT  hard limit of the VM run in seconds (default: 900)
#   KORVANE_VM_SUITE    the Debian suite of the VM's kernel and BlueZ (default: bookworm)
# Scenarios: smoke hid x11 program sharing (the default), and two-centrals.
# Logs (console, guest, bluetoothd, btmon, central, ours) end up in $KORVANE_BUILD_DIR/bluez-vm/out
# (bluez-vm-SUITE/out for a suite other than bookworm).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${KORVANE_BUILD_DIR:-$root/build}"
timeout_s="${KORVANE_VM_TIMEOUT:-900}"
suite="${KORVANE_VM_SUITE:-bookworm}"
# two-centrals (two centrals on our one adapter) needs four controllers, which slow the others down
# too much: it runs in a boot of its own, when asked for.
all_scenarios=(smoke hid x11 program sharing)
scenarios=("${@:-${all_scenarios[@]}}")
peripheral_program="$build/gcc/tests/bluez-vm/korvane-vm-peripheral"
if [ $# -eq 0 ]; then
  for need in "hid:$peripheral_program" "program:$build/gcc/main/korvane" "sharing:$build/gcc/main/korvane"; do
    [ -x "${need#*:}" ] && continue
    echo "bluez-vm: SKIP ${need%%:*}: ${need#*:} not built (build with g++ first)"
    mapfile -t scenarios < <(printf '%s\n' "${scenarios[@]}" | grep -vx "${need%%:*}")
  done
fi

"$root/scripts/install-deps.sh" --vm

t0=$(date +%s)
image="$("$here/build-image.sh" "$suite" | tail -n1)"
t1=$(date +%s)
echo "bluez-vm: $suite image ready in $((t1 - t0)) s"

vm="$build/bluez-vm"
[ "$suite" = bookworm ] || vm="$build/bluez-vm-$suite"
share="$vm/share"
rm -rf "$share"
mkdir -p "$share/guest" "$share/out" "$share/bin" "$share/lib"
cp "$here/guest/"*.py "$here/guest/"*.sh "$share/guest/"
printf '%s\n' "${scenarios[@]}" >"$share/guest/scenarios"
# A second central and a spare controller for it (see central.py's link_to_spare).
if printf '%s\n' "${scenarios[@]}" | grep -qx two-centrals; then echo 4; else echo 2; fi >"$share/guest/controllers"

# Our binaries (built on this Debian 12 host) with the shared libraries they link, except the C
# library's own, which must be the guest's: a newer guest runs them on its newer C library.
for bin in "$peripheral_program" "$build/gcc/main/korvane"; do
  [ -x "$bin" ] || continue
  cp "$bin" "$share/bin/"
  ldd "$bin" | awk '/=> \//{print $3}' | while read -r lib; do
    case "$(basename "$lib")" in
      libc.so* | libm.so* | ld-linux* | libresolv.so* | libpthread.so* | libdl.so* | librt.so*) ;;
      *) cp -L "$lib" "$share/lib/" ;;
    esac
  done
done

out="$share/out"
smp="$(nproc)"; [ "$smp" -gt 4 ] && smp=4
# Debian 13's kernel dies at boot ("Oops: int3" in code it patches) under the host's QEMU 7.2 when
# the virtual CPUs run on threads of their own; one thread for all of them boots it.
threads=multi
[ "$suite" = bookworm ] || threads=single
echo "bluez-vm: booting (TCG, $smp vCPUs on $threads thread(s), timeout ${timeout_s} s)"
set +e
timeout --foreground -k 10 "$timeout_s" qemu-system-x86_64 \
  -machine q35 -accel "tcg,thread=$threads" -cpu max -smp "$smp" -m 2048 \
  -kernel "$image/vmlinuz" -initrd "$image/initrd.cpio" \
  -append "console=ttyS0 panic=-1 quiet loglevel=4" \
  -display none -monitor none -serial "file:$out/console.log" -no-reboot -nic none \
  -virtfs "local,path=$share,mount_tag=share,security_model=none,id=share" \
  </dev/null
rc=$?
set -e
t2=$(date +%s)
echo "bluez-vm: VM ran $((t2 - t1)) s (qemu exit $rc)"

[ "$rc" -eq 124 ] && echo "bluez-vm: VM killed after ${timeout_s} s" >&2
summary="$out/summary"
failed=0
for s in "${scenarios[@]}"; do
  grep -E "^(PASS|FAIL|KNOWN) $s/" "$summary" 2>/dev/null | sed 's/^/bluez-vm:   /' || true
  line="$(grep -E "^(PASS|FAIL) $s(:|$)" "$summary" 2>/dev/null | head -n1 || true)"
  [ -n "$line" ] || line="FAIL $s: no result"
  echo "bluez-vm: $line"
  case "$line" in PASS*) ;; *) failed=$((failed + 1)) ;; esac
done
if grep -E "^FAIL harness" "$summary" 2>/dev/null; then failed=$((failed + 1)); fi
passed=$(( ${#scenarios[@]} - failed ))
if [ "$failed" -ne 0 ]; then
  echo "bluez-vm: logs in $out" >&2
  for f in guest.log central.log; do
    [ -f "$out/$f" ] && { echo "---- tail of $f" >&2; tail -n 40 "$out/$f" >&2; }
  done
fi
echo "bluez-vm: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
