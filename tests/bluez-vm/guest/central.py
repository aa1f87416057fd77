#!/usr/bin/env python3
"""A central of ours on hci1, over BlueZ's client D-Bus API, and the scenarios it plays.

Run inside the test VM as `central.py SCENARIO`; appends `PASS SCENARIO` or `FAIL SCENARIO: why` to
$KORVANE_VM_OUT/summary. Every wait is a bounded poll of the D-Bus main loop.
"""
import os
import sys
import time
import traceback

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

OUT = os.environ.get("KORVANE_VM_OUT", "/tmp")
BLUEZ = "org.bluez"
OM = "org.freedesktop.DBus.ObjectManager"
PROPS = "org.freedesktop.DBus.Properties"
ADAPTER = "org.bluez.Adapter1"
DEVICE = "org.bluez.Device1"
SERVICE = "org.bluez.GattService1"
CHRC = "org.bluez.GattCharacteristic1"
DESC = "org.bluez.GattDescriptor1"

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
context = GLib.MainContext.default()


def log(*parts):
    print("central: %.2f" % time.monotonic(), *parts, flush=True)


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def pump(seconds):
    """Runs the main loop for about `seconds`."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        context.iteration(False) or time.sleep(0.01)


def wait_until(pred, seconds, what):
    """Runs the main loop until pred() is truthy; fails after `seconds`."""
    end = time.monotonic() + seconds
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() >= end:
            raise Failure("timed out after %ss waiting for %s" % (seconds, what))
        context.iteration(False) or time.sleep(0.02)


def call(method, *args, timeout=30):
    """Calls a D-Bus method asynchronously while the main loop runs (so our own exported objects, such
    as an advertisement, can answer bluetoothd meanwhile). Returns the reply or raises DBusException."""
    box = {}
    method(*args, reply_handler=lambda *r: box.setdefault("ok", r),
           error_handler=lambda e: box.setdefault("err", e), timeout=timeout)
    wait_until(lambda: box, timeout + 5, "reply of %s" % getattr(method, "_method_name", method))
    if "err" in box:
        raise box["err"]
    r = box["ok"]
    return r[0] if len(r) == 1 else (r if r else None)


def objects():
    return bus.get_object(BLUEZ, "/").GetManagedObjects(dbus_interface=OM)


def prop(path, iface, name):
    try:
        return bus.get_object(BLUEZ, path).Get(iface, name, dbus_interface=PROPS)
    except dbus.DBusException:
        return None


def adapter_path(hci):
    return "/org/bluez/" + hci


def wait_adapters_powered(seconds=60):
    def ready():
        objs = objects()
        return all(ADAPTER in objs.get(adapter_path(h), {}) and
                   bool(objs[adapter_path(h)][ADAPTER].get("Powered")) for h in ("hci0", "hci1"))
    wait_until(ready, seconds, "hci0 and hci1 powered")


class Advertisement(dbus.service.Object):
    """A minimal LE advertisement (flags + one 16-bit service UUID, well under 31 bytes)."""
    PATH = "/org/korvane/test/adv0"

    def __init__(self, uuid="180f"):
        super().__init__(bus, self.PATH)
        self.uuid = uuid

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        return {"Type": "peripheral", "ServiceUUIDs": dbus.Array([self.uuid], signature="s"),
                "Discoverable": dbus.Boolean(True)}

    @dbus.service.method("org.bluez.LEAdvertisement1")
    def Release(self):
        pass


class Scanner:
    """LE discovery on hci1; remembers every device address seen."""

    def __init__(self):
        self.adapter = dbus.Interface(bus.get_object(BLUEZ, adapter_path("hci1")), ADAPTER)

    def start(self):
        call(self.adapter.SetDiscoveryFilter, {"Transport": "le", "DuplicateData": dbus.Boolean(True)})
        call(self.adapter.StartDiscovery)

    def stop(self):
        try:
            call(self.adapter.StopDiscovery)
        except dbus.DBusException as e:
            log("StopDiscovery:", e.get_dbus_name())

    def find(self, address, seconds=60):
        def seen():
            for path, ifaces in objects().items():
                d = ifaces.get(DEVICE)
                if d and str(d.get("Adapter")) == adapter_path("hci1") and str(d.get("Address")) == address:
                    return path
            return None
        return wait_until(seen, seconds, "advertisement of %s on hci1" % address)


# ---- scenarios ----

def scenario_smoke():
    """Needs nothing of ours: both controllers powered, an advertisement on hci0 seen by a scan on hci1."""
    wait_adapters_powered()
    objs = objects()
    for h in ("hci0", "hci1"):
        a = objs[adapter_path(h)][ADAPTER]
        log(h, str(a["Address"]), "roles", [str(r) for r in a.get("Roles", [])])
    check("peripheral" in [str(r) for r in objs[adapter_path("hci0")][ADAPTER].get("Roles", [])],
          "hci0 cannot advertise")
    address = str(objs[adapter_path("hci0")][ADAPTER]["Address"])
    scanner = Scanner()
    scanner.start()
    adv = Advertisement()
    manager = dbus.Interface(bus.get_object(BLUEZ, adapter_path("hci0")), "org.bluez.LEAdvertisingManager1")
    call(manager.RegisterAdvertisement, Advertisement.PATH, {})
    path = scanner.find(address)
    uuids = [str(u) for u in prop(path, DEVICE, "UUIDs") or []]
    log("found", path, uuids)
    check(any(u.startswith("0000180f") for u in uuids), "advertised service UUID not seen: %s" % uuids)
    call(manager.UnregisterAdvertisement, Advertisement.PATH)
    adv.remove_from_connection()
    scanner.stop()


SCENARIOS = {
    "smoke": scenario_smoke,
}


def main():
    name = sys.argv[1]
    log("scenario", name)
    try:
        SCENARIOS[name]()
        line = "PASS " + name
    except Failure as e:
        line = "FAIL %s: %s" % (name, e)
    except Exception as e:  # a D-Bus error or a fault of ours: same verdict, with the trace in the log
        traceback.print_exc()
        line = "FAIL %s: %s: %s" % (name, type(e).__name__, e)
    log(line)
    with open(os.path.join(OUT, "summary"), "a") as f:
        f.write(line + "\n")
    return 0 if line.startswith("PASS") else 1


if __name__ == "__main__":
    sys.exit(main())
