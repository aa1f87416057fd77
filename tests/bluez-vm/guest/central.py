#!/usr/bin/env python3
"""A central of ours on hci1, over BlueZ's client D-Bus API, and the scenarios it plays.

Run inside the test VM as `central.py SCENARIO`; appends `PASS SCENARIO` or `FAIL SCENARIO: why` to
$KORVANE_VM_OUT/summary. Every wait is a bounded poll of the D-Bus main loop.
"""
import base64
import json
import math
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import traceback
import uuid

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

OUT = os.environ.get("KORVANE_VM_OUT", "/tmp")
# btmon's capture, on the guest's own disk while it runs (main.sh copies it out at the end).
CAPTURE = os.environ.get("KORVANE_VM_CAPTURE", os.path.join(OUT, "btmon.snoop"))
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
    """bluetoothd's objects; none while it is not on the bus (never activated: it is ours to start)."""
    try:
        return bus.get_object(BLUEZ, "/", introspect=False, follow_name_owner_changes=True) \
            .GetManagedObjects(dbus_interface=OM)
    except dbus.DBusException:
        return {}


def prop(path, iface, name):
    try:
        return bus.get_object(BLUEZ, path, introspect=False, follow_name_owner_changes=True) \
            .Get(iface, name, dbus_interface=PROPS)
    except dbus.DBusException:
        return None


def adapter_path(hci):
    return "/org/bluez/" + hci


def wait_adapters_powered(seconds=60, hcis=("hci0", "hci1")):
    def ready():
        objs = objects()
        return all(ADAPTER in objs.get(adapter_path(h), {}) and
                   bool(objs[adapter_path(h)][ADAPTER].get("Powered")) for h in hcis)
    wait_until(ready, seconds, " and ".join(hcis) + " powered")


def addresses():
    """Once both adapters are powered: ours (hci0, the peripheral) and the central's (hci1)."""
    wait_adapters_powered()
    objs = objects()
    return tuple(str(objs[adapter_path(h)][ADAPTER]["Address"]) for h in ("hci0", "hci1"))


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
    """LE discovery on a central's adapter (hci1 unless told); remembers every device address seen."""

    def __init__(self, hci="hci1"):
        self.hci = hci
        self.adapter = dbus.Interface(bus.get_object(BLUEZ, adapter_path(hci)), ADAPTER)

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
                if d and str(d.get("Adapter")) == adapter_path(self.hci) and str(d.get("Address")) == address:
                    return path
            return None
        return wait_until(seen, seconds, "advertisement of %s on %s" % (address, self.hci))

    def find_hid(self, address, seconds=60):
        """The device at `address` once its advertisement names the HID service."""
        path = self.find(address)
        wait_until(lambda: HID in [str(u) for u in prop(path, DEVICE, "UUIDs") or []], seconds,
                   "HID service UUID in the advertisement")
        return path


def disconnect(device):
    """Ends the central's link to `device`, if there is one."""
    try:
        call(dbus.Interface(bus.get_object(BLUEZ, device), DEVICE).Disconnect)
    except dbus.DBusException:
        pass


SCREEN = (1280, 800)  # every X server of the VM's


def start_xvfb(display, logs):
    """An X server of the VM's own on `display`, answering once started."""
    width, height = SCREEN
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "%dx%dx24" % (width, height), "-nolisten", "tcp"],
                            stdout=logs, stderr=logs)
    env = dict(os.environ, DISPLAY=display)
    wait_until(lambda: subprocess.run(["xdotool", "getdisplaygeometry"], env=env,
                                      capture_output=True).returncode == 0, 60, "Xvfb on " + display)
    return xvfb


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



# ---- what the central must see of our peripheral ----

def u16(short):
    return "0000%s-0000-1000-8000-00805f9b34fb" % short.lower()


HID, DIS, BAS = u16("1812"), u16("180a"), u16("180f")

# Report descriptor items, one per entry.
KEYBOARD_MAP = bytes.fromhex(" ".join([
    "05 01", "09 06", "A1 01", "85 01", "05 07", "19 E0", "29 E7", "15 00", "25 01", "75 01", "95 08",
    "81 02", "95 01", "75 08", "81 01", "95 05", "75 01", "05 08", "19 01", "29 05", "91 02", "95 01",
    "75 03", "91 01", "95 06", "75 08", "15 00", "25 73", "05 07", "19 00", "29 73", "81 00", "C0"]))
POINTER_MAP = bytes.fromhex(" ".join([
    "05 01", "09 02", "A1 01", "85 02", "09 01", "A1 00", "05 09", "19 01", "29 05", "15 00", "25 01",
    "75 01", "95 05", "81 02", "75 03", "95 01", "81 01", "05 01", "09 30", "09 31", "16 01 80",
    "26 FF 7F", "75 10", "95 02", "81 06", "09 38", "15 81", "25 7F", "75 08", "95 01", "81 06",
    "05 0C", "0A 38 02", "81 06", "C0", "C0"]))
ABSOLUTE_MAP = bytes.fromhex(" ".join([
    "05 01", "09 02", "A1 01", "85 03", "09 01", "A1 00", "05 09", "19 01", "29 02", "15 00", "25 01",
    "75 01", "95 02", "81 02", "75 06", "95 01", "81 03", "05 01", "09 30", "09 31", "15 00",
    "26 FF 7F", "75 10", "95 02", "81 02", "C0", "C0"]))
REPORT_MAP = KEYBOARD_MAP + POINTER_MAP + ABSOLUTE_MAP

# (name, uuid, flags a central sees, Report Reference or None), in the order they are added.
# bluetoothd has no encrypted write-without-response: its "encrypt-write" flag also sets the Write
# property, so the control point shows "write" as well.
HID_CHARACTERISTICS = [
    ("information", u16("2a4a"), {"read"}, None),
    ("reportMap", u16("2a4b"), {"read"}, None),
    ("control", u16("2a4c"), {"write-without-response", "write"}, None),
    ("protocolMode", u16("2a4e"), {"read", "write-without-response"}, None),
    ("input", u16("2a4d"), {"read", "notify"}, b"\x01\x01"),
    ("output", u16("2a4d"), {"read", "write-without-response", "write"}, b"\x01\x02"),
    ("bootInput", u16("2a22"), {"read", "notify"}, None),
    ("bootOutput", u16("2a32"), {"read", "write-without-response", "write"}, None),
    ("pointerInput", u16("2a4d"), {"read", "notify"}, b"\x02\x01"),
    ("absoluteInput", u16("2a4d"), {"read", "notify"}, b"\x03\x01"),
]
DIS_VALUES = {u16("2a29"): b"Korvane", u16("2a24"): b"Korvane 1", u16("2a50"): bytes.fromhex("02ffff01000100")}
CENTRAL_NAMESPACE = uuid.UUID("1a988ccb-f744-403b-8392-bd250ce1b256")


def central_id(adapter_address, device_address, address_type):
    """The identifier our peripheral gives a central, computed independently."""
    return uuid.uuid5(CENTRAL_NAMESPACE, "%s/%s/%s" % (adapter_address.upper(), device_address.upper(),
                                                      address_type.lower()))


# Steps that fail because of a known difference between our backend and the real bluetoothd: reported
# as KNOWN (with the reason) instead of failing the run; once such a step passes, it says so.
KNOWN_DIFFERENCES = {}


class Results:
    """Sub-results of one scenario group, each a PASS/FAIL/KNOWN line of its own."""

    def __init__(self, group):
        self.group = group
        self.failed = 0

    def run(self, name, fn, *args):
        full = "%s/%s" % (self.group, name)
        try:
            value = fn(*args)
            line = "PASS " + full
        except Failure as e:
            value, line = None, "FAIL %s: %s" % (full, e)
        except Exception as e:
            traceback.print_exc()
            value, line = None, "FAIL %s: %s: %s" % (full, type(e).__name__, e)
        if full in KNOWN_DIFFERENCES:
            line = ("KNOWN %s (%s)" % (line[5:], KNOWN_DIFFERENCES[full]) if line.startswith("FAIL")
                    else line + " (no longer differs: take it out of KNOWN_DIFFERENCES)")
        log(line)
        if line.startswith("FAIL"):
            self.failed += 1
        with open(os.path.join(OUT, "summary"), "a") as f:
            f.write(line + "\n")
        return value


class Peripheral:
    """Our peripheral program, driven through its standard input; its output is collected."""

    def __init__(self, *allowed):
        env = dict(os.environ)
        share = os.environ.get("KORVANE_VM_SHARE", "/share")
        env["LD_LIBRARY_PATH"] = share + "/lib"
        env["HOME"] = OUT + "/home"
        os.makedirs(env["HOME"], exist_ok=True)
        self.stderr = open(os.path.join(OUT, "peripheral.log"), "a", buffering=1)
        self.proc = subprocess.Popen([share + "/bin/korvane-vm-peripheral"] + [str(a) for a in allowed], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr,
                                     text=True, bufsize=1)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            self.lines.append(line)
            self.stderr.write("stdout: " + line + "\n")

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def snapshot(self):
        snaps = [l for l in self.lines if l.startswith("SNAPSHOT ")]
        return snaps[-1] if snaps else ""

    def wait_line(self, pred, seconds, what):
        return wait_until(lambda: next((l for l in list(self.lines) if pred(l)), None), seconds, what)

    def quit(self, seconds=20):
        try:
            self.send("quit")
        except (BrokenPipeError, ValueError):
            pass
        try:
            self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        return self.proc.returncode


class Notifications:
    """Notifications of one characteristic, each as its own packet (AcquireNotify), in arrival order
    into a list shared by all characteristics so that the order across them is kept."""

    def __init__(self, path, name, sink):
        self.path, self.name, self.sink = path, name, sink
        chrc = dbus.Interface(bus.get_object(BLUEZ, path), CHRC)
        fd, mtu = call(chrc.AcquireNotify, dbus.Dictionary({}, signature="sv"))
        self.sock = socket.socket(fileno=fd.take())
        self.sock.setblocking(False)
        self.watch = GLib.io_add_watch(self.sock.fileno(), GLib.IO_IN | GLib.IO_HUP, self._ready)

    def _ready(self, fd, cond):
        if cond & GLib.IO_IN:
            while True:
                try:
                    data = self.sock.recv(512)
                except BlockingIOError:
                    break
                if not data:
                    return False
                self.sink.append((self.name, data))
        return not (cond & GLib.IO_HUP and not cond & GLib.IO_IN)

    def close(self):
        GLib.source_remove(self.watch)
        self.sock.close()


def gatt_tree(device_path):
    """Services of the device with their characteristics and descriptors, ordered by handle."""
    objs = objects()
    tree = []
    for path, ifaces in objs.items():
        if SERVICE in ifaces and str(ifaces[SERVICE]["Device"]) == device_path:
            chrcs = []
            for cpath, cif in objs.items():
                if CHRC in cif and str(cif[CHRC]["Service"]) == path:
                    descs = [(str(dif[DESC]["UUID"]), dpath) for dpath, dif in objs.items()
                             if DESC in dif and str(dif[DESC]["Characteristic"]) == cpath]
                    chrcs.append({"path": cpath, "uuid": str(cif[CHRC]["UUID"]),
                                  "flags": set(str(f) for f in cif[CHRC]["Flags"]),
                                  "descriptors": sorted(descs, key=lambda d: d[1])})
            tree.append({"path": path, "uuid": str(ifaces[SERVICE]["UUID"]),
                         "primary": bool(ifaces[SERVICE]["Primary"]),
                         "characteristics": sorted(chrcs, key=lambda c: c["path"])})
    return sorted(tree, key=lambda s: s["path"])


def read(path, offset=0, iface=CHRC):
    obj = dbus.Interface(bus.get_object(BLUEZ, path), iface)
    opts = dbus.Dictionary({"offset": dbus.UInt16(offset)} if offset else {}, signature="sv")
    return bytes(call(obj.ReadValue, opts))


def hexs(data):
    return data.hex(" ")


def sent_frames(index):
    """ATT and SMP PDUs that the host of controller hci<index> sent, from btmon's capture, as
    (timestamp, "att" or "smp", pdu) in order. (btmon's own decoder, 5.66, crashes on these captures.)"""
    with open(CAPTURE, "rb") as f:
        data = f.read()
    frames, at = [], 16  # after the file header
    while at + 24 <= len(data):
        _, length, flags, _, stamp = struct.unpack(">IIIIq", data[at:at + 24])
        packet = data[at + 24:at + 24 + length]
        at += 24 + length
        # Monitor records: the controller index, then opcode 4 for ACL data sent to the controller.
        if flags >> 16 != index or flags & 0xFFFF != 4 or len(packet) < 9 or len(packet) < length:
            continue
        if (struct.unpack("<H", packet[:2])[0] >> 12) & 0x3 == 1:
            continue  # a continuation fragment
        cid = struct.unpack("<H", packet[6:8])[0]
        payload = packet[8:]
        if cid == 4:
            frames.append((stamp, "att", payload))
        elif cid == 6:
            frames.append((stamp, "smp", payload))
        elif cid >= 0x40:  # an Enhanced ATT bearer: each PDU after its SDU length
            frames.append((stamp, "att", payload[2:]))
    return frames


def advertising_enables(index):
    """How many times the host of controller hci<index> switched advertising on, from btmon's
    capture: LE Set Advertising Enable or LE Set Extended Advertising Enable with enable set."""
    with open(CAPTURE, "rb") as f:
        data = f.read()
    count, at = 0, 16
    while at + 24 <= len(data):
        _, length, flags, _, _ = struct.unpack(">IIIIq", data[at:at + 24])
        packet = data[at + 24:at + 24 + length]
        at += 24 + length
        # Monitor records: opcode 2 for an HCI command sent to the controller.
        if flags >> 16 != index or flags & 0xFFFF != 2 or len(packet) < 4:
            continue
        opcode = struct.unpack("<H", packet[:2])[0]
        if opcode in (0x200A, 0x2039) and packet[3] == 1:
            count += 1
    return count


def capture_mark(central=1):
    """Where the capture stands now, for check_refused_then_paired (the central on hci<central>)."""
    return len(sent_frames(0)), len(sent_frames(central)), central


def check_refused_then_paired(report_map_path, mark):
    """On air, since `mark`: our side refused the central's read of the report map for want of
    encryption, and the central then asked to pair."""
    value_handle = int(report_map_path[-4:], 16) + 1  # the value follows the declaration
    refusals = (bytes([0x01, op]) + struct.pack("<H", value_handle) + bytes([code])
                for op in (0x0A, 0x0C) for code in (0x0F, 0x05))  # Read / Read Blob; encryption / authentication
    refusals = set(refusals)

    def refused():
        return next((t for t, kind, pdu in sent_frames(0)[mark[0]:] if kind == "att" and pdu[:5] in refusals),
                    None)
    stamp = wait_until(refused, 10, "our refusal of the report map read (handle 0x%04x) in the capture" % value_handle)
    # btmon may not have written the request yet when the refusal is seen.
    wait_until(lambda: any(kind == "smp" and pdu[:1] == b"\x01" and t >= stamp
                           for t, kind, pdu in sent_frames(mark[2])[mark[1]:]),
               10, "a pairing request from the central after the refusal")


def scenario_hid():
    """Our peripheral on hci0 (the Bluetooth side of the program over the BlueZ backend), a central
    of ours on hci1: discovery, the database, bonding, and the reports as the central receives them."""
    r = Results("hid")
    our_address, central_address = addresses()
    me = central_id(our_address, central_address, "public")
    log("central id", me)

    scanner = Scanner()
    scanner.start()  # before the peripheral advertises: btvirt reports adverts only then
    peripheral = Peripheral(me)
    state = {}
    try:
        hid_steps(r, peripheral, scanner, our_address, me, state)
    finally:
        for n in state.get("notifications", []):
            n.close()
        code = peripheral.quit()
        log("peripheral exited", code)
        r.run("peripheral-exit", lambda: check(code == 0, "peripheral exited %s" % code))
        if state.get("device"):
            disconnect(state["device"])
    check(r.failed == 0, "%d step(s) failed" % r.failed)


def hid_steps(r, peripheral, scanner, our_address, me, state):
    def advertised():
        peripheral.wait_line(lambda l: l.startswith("SNAPSHOT ") and "advertising=1" in l, 60,
                             "our advertising")
        path = scanner.find_hid(our_address, 30)
        name = prop(path, DEVICE, "Name")
        check(str(name) == "Korvane", "advertised name %r" % name)
        state["device"] = path
        return path
    path = r.run("advertisement", advertised)
    if not path:
        return
    scanner.stop()

    def connect():
        dev = dbus.Interface(bus.get_object(BLUEZ, path), DEVICE)
        call(dev.Connect, timeout=60)
        wait_until(lambda: prop(path, DEVICE, "ServicesResolved"), 60, "services resolved")
    enables = advertising_enables(0)
    r.run("connect", connect)

    def advertising_again():
        # The controller ends advertising once a central connects; we switch it on again so that
        # another phone can find us.
        wait_until(lambda: advertising_enables(0) > enables, 30, "advertising switched on again after connecting")
    r.run("advertising-again", advertising_again)
    tree = gatt_tree(path)
    for s in tree:
        log("service", s["uuid"], s["path"], [(c["uuid"][4:8], sorted(c["flags"]), [d[0][4:8] for d in c["descriptors"]])
                                             for c in s["characteristics"]])

    # bluetoothd serves a GATT service and a Device Information service (PnP ID only) of its own.
    ours = [s for s in tree if s["uuid"] in (HID, BAS) or
            (s["uuid"] == DIS and {c["uuid"] for c in s["characteristics"]} == set(DIS_VALUES))]
    chrc = {}

    def services():
        check([s["uuid"] for s in ours] == [HID, DIS, BAS], "our services in handle order: %s (all: %s)"
              % ([s["uuid"] for s in ours], [s["uuid"] for s in tree]))
        check(all(s["primary"] for s in ours), "a service is not primary")
        hid = ours[0]["characteristics"]
        check(len(hid) == len(HID_CHARACTERISTICS), "%d HID characteristics" % len(hid))
        for c in hid:
            refs = [d[1] for d in c["descriptors"] if d[0] == u16("2908")]
            c["reference"] = read(refs[0], iface=DESC) if refs else None
        for name, uuid_, flags, ref in HID_CHARACTERISTICS:
            match = [c for c in hid if c["uuid"] == uuid_ and c["reference"] == ref]
            check(len(match) == 1, "%s (%s, Report Reference %s): %d found" % (name, uuid_, ref, len(match)))
            c = match[0]
            chrc[name] = c["path"]
            check(c["flags"] == flags, "%s flags %s, not %s" % (name, sorted(c["flags"]), sorted(flags)))
            descs = sorted(d[0] for d in c["descriptors"])
            want = sorted(([u16("2902")] if "notify" in flags else []) + ([u16("2908")] if ref else []))
            check(descs == want, "%s descriptors %s, not %s" % (name, descs, want))
        dis = ours[1]["characteristics"]
        check(all(c["flags"] == {"read"} for c in dis), "device information flags")
        bas = ours[2]["characteristics"]
        check([(c["uuid"], c["flags"]) for c in bas] == [(u16("2a19"), {"read", "notify"})],
              "battery characteristics %s" % [(c["uuid"], c["flags"]) for c in bas])
    r.run("database", services)
    if len(chrc) != len(HID_CHARACTERISTICS):
        return

    def order():
        hid = [c["path"] for c in ours[0]["characteristics"]]
        names = {p: n for n, p in chrc.items()}
        check(hid == [chrc[c[0]] for c in HID_CHARACTERISTICS],
              "HID characteristics in handle order: %s" % [names[p] for p in hid])
        dis = [c["uuid"] for c in ours[1]["characteristics"]]
        check(dis == list(DIS_VALUES), "device information characteristics in handle order: %s" % dis)
    r.run("characteristic-order", order)
    hid = ours[0]["characteristics"]

    def plain_reads():
        info = read(chrc["information"])
        check(info == bytes.fromhex("11010002"), "HID Information %s" % hexs(info))
        tail = read(chrc["information"], 2)
        check(tail == bytes.fromhex("0002"), "HID Information at offset 2: %s" % hexs(tail))
        for c in ours[1]["characteristics"]:
            got, want = read(c["path"]), DIS_VALUES[c["uuid"]]
            check(got == want, "%s is %r, not %r" % (c["uuid"], got, want))
        level = read(ours[2]["characteristics"][0]["path"])
        check(level == b"\x64", "battery level %s" % hexs(level))
        check(not prop(path, DEVICE, "Paired"), "paired before any encrypted read")
    r.run("unencrypted-reads", plain_reads)

    def report_map():
        mark = capture_mark()
        whole = read(chrc["reportMap"])  # refused unencrypted; the central pairs and retries
        check(prop(path, DEVICE, "Paired"), "not paired after reading the report map")
        check_refused_then_paired(chrc["reportMap"], mark)
        check(len(whole) == len(REPORT_MAP), "report map of %d bytes, not %d" % (len(whole), len(REPORT_MAP)))
        check(whole == REPORT_MAP, "report map differs:\n got %s\nwant %s" % (hexs(whole), hexs(REPORT_MAP)))
        for offset in (1, 22, len(KEYBOARD_MAP), 150, len(REPORT_MAP) - 1):
            part = read(chrc["reportMap"], offset)
            check(part == REPORT_MAP[offset:], "report map at offset %d: %s" % (offset, hexs(part)))
    r.run("report-map-bonding", report_map)

    def report_references():
        for name, want in (("input", b"\x01\x01"), ("output", b"\x01\x02"), ("pointerInput", b"\x02\x01"),
                           ("absoluteInput", b"\x03\x01")):
            c = next(c for c in hid if c["path"] == chrc[name])
            ref = next(d[1] for d in c["descriptors"] if d[0] == u16("2908"))
            got = read(ref, iface=DESC)
            check(got == want, "%s Report Reference %s, not %s" % (name, hexs(got), hexs(want)))
    r.run("report-references", report_references)

    received = []
    state["received"] = received

    def subscribe():
        state["notifications"] = [Notifications(chrc[n], n, received)
                                  for n in ("input", "pointerInput", "absoluteInput")]
        peripheral.wait_line(lambda l: l.startswith("SNAPSHOT ") and ("%s:111" % str(me).upper()) in l, 30,
                             "the central ready in the snapshot")
        pump(1.0)
    r.run("subscribe", subscribe)
    log("after subscribing:", [(n, hexs(d)) for n, d in received])

    def baseline():
        check(received, "nothing notified after subscribing")
        firsts = {}
        for name, data in received:
            firsts.setdefault(name, data)
        check(released(firsts.get("input"), "input"), "first keyboard report %s" % hexs(firsts.get("input", b"")))
        for name in ("pointerInput", "absoluteInput"):
            if name in firsts:
                check(released(firsts[name], name), "first %s report %s" % (name, hexs(firsts[name])))
    r.run("released-baseline", baseline)

    def reports():
        peripheral.send("activate %s" % me)
        pump(1.0)
        del received[:]
        for command, name, want in INPUT_SCRIPT:
            peripheral.send(command)
            wait_until(lambda: any(n == name for n, _ in received[-1:]) and received[-1][1] == want
                       or len(received) > 40, 15, "%s after %r" % (name, command))
            pump(0.3)
        log("reports:", [(n, hexs(d)) for n, d in received])
        got = [(n, hexs(d)) for n, d in received]
        want = [(n, hexs(d)) for _, n, d in INPUT_SCRIPT]
        check(got == want, "reports in order:\n got %s\nwant %s" % (got, want))
    r.run("reports", reports)

    def release_all():
        peripheral.send("key 0000050000000000")  # hold a key and a button, then end forwarding
        peripheral.send("pointer 1 0 0 0 0")
        pump(1.0)
        peripheral.send("release")
        pump(2.0)
        last = {}
        for name, data in received:
            last[name] = data
        for name in ("input", "pointerInput", "absoluteInput"):
            if name in last:
                check(released(last[name], name), "%s left at %s" % (name, hexs(last[name])))
        check(released(last.get("input"), "input"), "keyboard never released")
    r.run("release", release_all)

    def pairing_log():
        lines = read_pairing_log()
        words = [l.split(" ", 1)[0] for l in lines]
        for word in ("START", "STATE", "PUBLISH", "ADVERTISE", "SUBSCRIBE", "READ"):
            check(word in words, "no %s line in the pairing log" % word)
        first = {w: words.index(w) for w in ("START", "STATE", "PUBLISH", "ADVERTISE", "SUBSCRIBE")}
        check(sorted(first, key=first.get) == ["START", "STATE", "PUBLISH", "ADVERTISE", "SUBSCRIBE"],
              "pairing log order %s" % sorted(first, key=first.get))
        publish = [l for l in lines if l.startswith("PUBLISH")]
        check(publish[:6] == PUBLISHED, "PUBLISH lines %s" % publish[:6])
        check(any(l == "ADVERTISE requested name=Korvane" for l in lines), "no advertising request line")
        check(any(l.startswith("ADVERTISE result active=true error=none") for l in lines),
              "no successful advertising result")
    r.run("pairing-log", pairing_log)

    def restart_bluetoothd():
        before = len(read_pairing_log())
        seen = len(peripheral.lines)
        restart_daemon()
        check_republished(None, before)
        check(any(l.startswith("INTERRUPTION ") for l in peripheral.lines[seen:]), "no interruption after restart")
        wait_until(lambda: "advertising=1" in peripheral.snapshot(), 30, "advertising in the last snapshot")
    r.run("bluetoothd-restart", restart_bluetoothd)


# Powered off, resetting while bluetoothd is away, powered on: never "unsupported" on the way.
RESTART_STATES = ["STATE 4 authorization=3", "STATE 1 authorization=3", "STATE 5 authorization=3"]
PUBLISHED = ["PUBLISH 1812", "PUBLISH succeeded 1812", "PUBLISH 180A", "PUBLISH succeeded 180A",
             "PUBLISH 180F", "PUBLISH succeeded 180F"]


def check_republished(home, before):
    """After a bluetoothd restart, the pairing log's lines from `before` on: the adapter's states, then
    the three services published again in order, then advertising again."""
    wait_until(lambda: any(l.startswith("ADVERTISE result") for l in read_pairing_log(home)[before:]), 90,
               "an advertising result after the restart")
    after = read_pairing_log(home)[before:]
    log("pairing log after the restart:", after)
    words = [l.split(" ", 1)[0] for l in after]
    check("STATE" in words and "PUBLISH" in words and words.index("STATE") < words.index("PUBLISH"),
          "no adapter state before republishing: %s" % after)
    states = [l for l in after if l.startswith("STATE")]
    check(states == RESTART_STATES, "adapter states through the restart: %s" % states)
    publish = [l for l in after if l.startswith("PUBLISH")]
    check(publish == PUBLISHED, "republish %s" % publish)
    results = [l for l in after if l.startswith("ADVERTISE result")]
    check(results[-1] == "ADVERTISE result active=true error=none", "advertising after the restart: %s" % results)


def released(data, name):
    if data is None:
        return False
    if name == "input":
        return data == bytes(8)
    return len(data) > 0 and data[0] == 0


# (command to our peripheral, characteristic, report the central must receive)
INPUT_SCRIPT = [
    ("absolute 0000405b7f now", "absoluteInput", bytes.fromhex("0000405b7f")),
    ("key 0000040000000000", "input", bytes.fromhex("0000040000000000")),
    ("key 0200040b00000000", "input", bytes.fromhex("0200040b00000000")),
    ("key 0000000000000000", "input", bytes(8)),
    ("pointer 0 10 -5 0 0", "pointerInput", bytes.fromhex("000a00fbff0000")),
    ("pointer 1 0 0 0 0", "pointerInput", bytes.fromhex("01000000000000")),
    ("pointer 0 0 0 0 0", "pointerInput", bytes.fromhex("00000000000000")),
    ("pointer 0 0 0 -3 0", "pointerInput", bytes.fromhex("0000000000fd00")),
    ("absolute 01ff7f0000 now", "absoluteInput", bytes.fromhex("01ff7f0000")),
    ("absolute 00ff7f0000 now", "absoluteInput", bytes.fromhex("00ff7f0000")),
]


def read_pairing_log(home=None):
    path = os.path.join(home or os.path.join(OUT, "home"), "Library/Logs/Korvane/bluetooth.log")
    wait_until(lambda: os.path.exists(path), 10, "the pairing log file")
    lines = []
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            # "timestamp text": keep the text
            parts = line.split(" ", 1)
            lines.append(parts[1] if len(parts) == 2 and parts[0][:1].isdigit() else line)
    return lines


def restart_daemon():
    with open("/run/bluetoothd.pid") as f:
        pid = int(f.read().strip())
    os.kill(pid, 15)
    wait_until(lambda: not os.path.exists("/proc/%d" % pid), 30, "bluetoothd to end")
    logf = open(os.path.join(OUT, "bluetoothd.log"), "a")
    proc = subprocess.Popen(["/usr/libexec/bluetooth/bluetoothd", "-n", "-d", "--noplugin=input,hog"],
                            stdout=logf, stderr=logf)
    with open("/run/bluetoothd.pid", "w") as f:
        f.write(str(proc.pid))
    wait_adapters_powered(90)


class XTest:
    """XTest input and pointer queries on one X display, through libX11/libXtst (no tool in between)."""

    def __init__(self, display):
        import ctypes
        self.c = ctypes
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        check(self.dpy, "cannot open display %s" % display)
        self.root = self.x11.XDefaultRootWindow(self.dpy)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.c.c_void_p(self.dpy), -1, x, y, 0)
        self.x11.XSync(self.c.c_void_p(self.dpy), 0)

    def move_by(self, dx, dy):
        self.xtst.XTestFakeRelativeMotionEvent(self.c.c_void_p(self.dpy), dx, dy, 0)
        self.x11.XSync(self.c.c_void_p(self.dpy), 0)

    def key(self, keycode, press):
        self.xtst.XTestFakeKeyEvent(self.c.c_void_p(self.dpy), keycode, 1 if press else 0, 0)
        self.x11.XSync(self.c.c_void_p(self.dpy), 0)

    def button(self, number, press):
        self.xtst.XTestFakeButtonEvent(self.c.c_void_p(self.dpy), number, 1 if press else 0, 0)
        self.x11.XSync(self.c.c_void_p(self.dpy), 0)

    def pointer(self):
        c = self.c
        root, child = c.c_ulong(), c.c_ulong()
        rx, ry, wx, wy, mask = c.c_int(), c.c_int(), c.c_int(), c.c_int(), c.c_uint()
        self.x11.XQueryPointer(c.c_void_p(self.dpy), c.c_ulong(self.root), c.byref(root), c.byref(child),
                               c.byref(rx), c.byref(ry), c.byref(wx), c.byref(wy), c.byref(mask))
        return rx.value, ry.value

    def close(self):
        self.x11.XCloseDisplay(self.c.c_void_p(self.dpy))


def scenario_x11():
    """Needs nothing of ours: an Xvfb in the VM whose pointer XTest moves (for driving our capture)."""
    display = ":1"
    xvfb = start_xvfb(display, open(os.path.join(OUT, "xvfb.log"), "a"))
    env = dict(os.environ, DISPLAY=display)
    try:
        geometry = subprocess.run(["xdotool", "getdisplaygeometry"], env=env, capture_output=True, text=True)
        check(geometry.stdout.split() == ["1280", "800"], "display geometry %r" % geometry.stdout)
        xtest = XTest(display)
        try:
            log("pointer before", xtest.pointer())
            for x, y in ((100, 200), (1279, 799), (0, 0)):
                xtest.move(x, y)
                wait_until(lambda: xtest.pointer() == (x, y), 10, "the pointer at %d,%d (at %s)"
                           % (x, y, xtest.pointer()))
        finally:
            xtest.close()
    finally:
        xvfb.terminate()
        xvfb.wait(10)


class DesktopProgram:
    """`korvane --headless` itself with the BlueZ and X11 backends, on an Xvfb of its own in the VM,
    with its home, settings and runtime folders under out/. Its log goes to out/<name>.log."""

    def __init__(self, name, display, defaults=None):
        share = os.environ.get("KORVANE_VM_SHARE", "/share")
        self.home = os.path.join(OUT, "home-" + name)
        runtime = "/tmp/korvane-runtime-" + name
        config = os.path.join(self.home, ".config")
        os.makedirs(self.home, exist_ok=True)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        if defaults is not None:
            os.makedirs(os.path.join(config, "korvane"), exist_ok=True)
            with open(os.path.join(config, "korvane", "defaults.json"), "w") as f:
                json.dump(defaults, f)
        self.log_path = os.path.join(OUT, name + ".log")
        self.logs = open(self.log_path, "a", buffering=1)
        self.display = display
        self.xvfb = start_xvfb(display, self.logs)
        self.env = dict(os.environ, DISPLAY=display, HOME=self.home, XDG_RUNTIME_DIR=runtime,
                        XDG_CONFIG_HOME=config, LD_LIBRARY_PATH=share + "/lib")
        self.binary = share + "/bin/korvane"
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen([self.binary, "--headless"], env=self.env, stdout=self.logs, stderr=self.logs)

    def lines(self):
        """What the program has logged so far, as the messages of its log lines."""
        with open(self.log_path, errors="replace") as f:
            # "org.korvane.Korvane[Category] level: text"
            return [l.rstrip("\n").split("] ", 1)[-1].split(": ", 1)[-1] for l in f]

    def wait_logged(self, text, seconds, after=0):
        return wait_until(lambda: any(text in l for l in self.lines()[after:]), seconds, "%r in the program's log" % text)

    def terminate(self, seconds=60):
        self.proc.terminate()
        return self.proc.wait(seconds)

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.xvfb.terminate()
        self.xvfb.wait(10)


def forget_each_other(our_address, central_address):
    """Removes what earlier scenarios left on both sides (device, bond, cached name): a fresh central.
    Without the peripheral side's removal a later reconnect never resolves services."""
    for path, ifaces in objects().items():
        d = ifaces.get(DEVICE)
        for hci, peer in (("hci1", our_address), ("hci0", central_address)):
            if d and str(d.get("Adapter")) == adapter_path(hci) and str(d.get("Address")) == peer:
                adapter = dbus.Interface(bus.get_object(BLUEZ, adapter_path(hci)), ADAPTER)
                call(adapter.RemoveDevice, dbus.ObjectPath(path))
    wait_until(lambda: not any(DEVICE in i and str(i[DEVICE].get("Address")) == our_address and
                               str(i[DEVICE].get("Adapter")) == adapter_path("hci1")
                               for i in objects().values()), 30, "the old device removed")


def connect_bonded(device, central=1):
    """Connects (the central on hci<central>), waits for the services and reads the report map, which
    bonds; answers the HID characteristics by name (told apart by their Report References)."""
    dev = dbus.Interface(bus.get_object(BLUEZ, device), DEVICE)
    call(dev.Connect, timeout=60)
    wait_until(lambda: prop(device, DEVICE, "ServicesResolved"), 60, "services resolved")
    tree = gatt_tree(device)
    hid = [s for s in tree if s["uuid"] == HID]
    check(len(hid) == 1 and len(hid[0]["characteristics"]) == len(HID_CHARACTERISTICS),
          "HID service with %d characteristics" % len(HID_CHARACTERISTICS))
    check(BAS in [s["uuid"] for s in tree], "no battery service")
    chrc = {}
    for c in hid[0]["characteristics"]:
        refs = [d[1] for d in c["descriptors"] if d[0] == u16("2908")]
        reference = read(refs[0], iface=DESC) if refs else None
        for name, uuid_, _, ref in HID_CHARACTERISTICS:
            if c["uuid"] == uuid_ and reference == ref:
                chrc[name] = c["path"]
    first_bond = not prop(device, DEVICE, "Paired")
    mark = capture_mark(central)
    whole = read(chrc["reportMap"])
    check(whole == REPORT_MAP, "report map %s" % hexs(whole))
    check(prop(device, DEVICE, "Paired"), "not paired after reading the report map")
    if first_bond:
        check_refused_then_paired(chrc["reportMap"], mark)
    return chrc


def scenario_program():
    """`korvane --headless` itself (BlueZ and X11 backends) on an Xvfb in the VM: what a central sees of
    it, and its pairing log from start to a SIGTERM."""
    r = Results("program")
    our_address, central_address = addresses()
    program = DesktopProgram("program", ":2")
    scanner = Scanner()
    device = None
    try:
        forget_each_other(our_address, central_address)
        scanner.start()
        program.start()

        def advertised():
            path = scanner.find_hid(our_address)
            check(str(prop(path, DEVICE, "Name")) == "Korvane", "advertised name")
            return path
        device = r.run("advertisement", advertised)
        scanner.stop()
        if device:
            r.run("database", connect_bonded, device)

        def stops():
            code = program.terminate()
            check(code == 0, "korvane exited %s on SIGTERM" % code)
        r.run("sigterm", stops)

        def pairing_log():
            lines = read_pairing_log(program.home)
            words = [l.split(" ", 1)[0] for l in lines]
            for word in ("START", "STATE", "PUBLISH", "ADVERTISE", "STOP"):
                check(word in words, "no %s line in the pairing log: %s" % (word, lines))
            check(words[0] == "START" and words[-1] == "STOP", "pairing log from %s to %s" % (words[0], words[-1]))
            check(any(l == "ADVERTISE result active=true error=none" for l in lines), "no advertising result")
        r.run("pairing-log", pairing_log)
    finally:
        program.close()
        if device:
            disconnect(device)
    check(r.failed == 0, "%d step(s) failed" % r.failed)


# ---- the whole program driven by X11 input ----

DISPLAY_NAMESPACE = uuid.UUID("5b0e2f4d-9c71-4a53-8e3a-27d6410cb895")
NOTICE_LINK_CHANGED = "设备连接已变化，输入已交还 Mac。"
NOTICE_STATE_CHANGED = "蓝牙状态改变，转发已暂停。"
# X key codes (evdev + 8) and buttons.
KEY_SHIFT_L, KEY_H, KEY_I, KEY_A = 50, 43, 31, 38
BUTTON_LEFT, WHEEL_DOWN = 1, 5


def display_id(connector):
    """The identity our X11 backend gives a monitor without EDID (Xvfb's one output), computed
    independently."""
    return uuid.uuid5(DISPLAY_NAMESPACE, "connector:" + connector)


def sharing_defaults(phone, display, name):
    """Settings as a user would leave them: sharing on, one phone under the display's middle."""
    record = {
        "schemaVersion": 1,
        "devices": [{"id": str(phone).upper(), "name": name, "enabled": True,
                     "layout": {"displayID": str(display).upper(), "side": "bottom", "offset": 0.5,
                                "width": 2 / 3, "height": 2 / 3}}],
        "sharingEnabled": True, "autoReconnect": True, "edgeHints": True, "pointerSpeed": 1,
        "scrollSpeed": 1, "reverseScroll": False,
        "shortcut": {"keyCode": 2, "control": True, "option": True, "shift": False, "command": False,
                     "keyLabel": "D"},
    }
    data = json.dumps(record, separators=(",", ":")).encode()
    return {"sharingPreferences.v1": {"data": base64.b64encode(data).decode()}}


def phone_rect():
    """Where the phone lies on the desktop: under the display, centred, two thirds of its height
    on each side."""
    width, height = SCREEN
    side = 2 / 3 * min(width, height)
    return (width / 2 - side / 2, height, side, side)


def absolute(x, y, buttons=0):
    """The absolute report for a point of the desktop on the phone (0…32767 over the phone)."""
    px, py, pw, ph = phone_rect()

    def scaled(v):
        return int(math.floor(v * 32767 + 0.5))
    sx, sy = scaled((x - px) / pw), scaled((y - py) / ph)
    return ("absoluteInput", bytes([buttons, sx & 0xFF, sx >> 8, sy & 0xFF, sy >> 8]))


def keys(modifiers=0, *usages):
    return ("input", bytes([modifiers, 0] + list(usages) + [0] * (6 - len(usages))))


def pointer(buttons=0, dx=0, dy=0, wheel=0, pan=0):
    return ("pointerInput", struct.pack("<Bhhbb", buttons, dx, dy, wheel, pan))


def released_last(received):
    last = {}
    for name, data in received:
        last[name] = data
    return [name for name, data in last.items() if not released(data, name)]


def scenario_sharing():
    """The program as a user runs it: settings with sharing on and this central remembered under the
    display, XTest input on the program's X display (the pointer pushed through the bottom edge, keys,
    a click, a scroll, back over the edge), the exact reports the central receives, and bluetoothd
    restarted while the input is on the phone."""
    r = Results("sharing")
    our_address, central_address = addresses()
    me = central_id(our_address, central_address, "public")
    log("central id", me, "display id", display_id("screen"))
    forget_each_other(our_address, central_address)
    program = DesktopProgram("sharing", ":3", sharing_defaults(me, display_id("screen"), "VM central"))
    xtest = XTest(program.display)
    scanner = Scanner()
    state = {"device": None, "notifications": []}
    try:
        scanner.start()
        program.start()
        sharing_steps(r, program, xtest, scanner, our_address, state)
    finally:
        for n in state["notifications"]:
            n.close()
        xtest.close()
        program.close()
        if state["device"]:
            disconnect(state["device"])
    check(r.failed == 0, "%d step(s) failed" % r.failed)


def sharing_steps(r, program, xtest, scanner, our_address, state):
    received = []

    device = state["device"] = r.run("advertisement", scanner.find_hid, our_address)
    scanner.stop()
    if not device:
        return

    def subscribe():
        chrc = connect_bonded(device)
        log("name of the connected peripheral:", prop(device, DEVICE, "Name"))
        for n in state["notifications"]:
            n.close()
        del received[:]
        state["notifications"] = [Notifications(chrc[n], n, received)
                                  for n in ("input", "pointerInput", "absoluteInput")]
        wait_until(lambda: any(n == "input" for n, _ in received), 30, "the released keyboard baseline")
        pump(1.0)
        check(not released_last(received), "baseline not released: %s" % [(n, hexs(d)) for n, d in received])
    if not r.run("connect-subscribe", lambda: subscribe() or True):
        return

    def act_and_expect(act, want, seconds=10):
        """Plays `act`, waits until the reports `want` arrived after it, then a little more for strays."""
        start = len(received)
        act()
        wait_until(lambda: len(received) - start >= len(want), seconds,
                   "%d report(s), got %s" % (len(want), [(n, hexs(d)) for n, d in received[start:]]))
        pump(0.3)
        got = received[start:]
        check(got == want, "reports\n got %s\nwant %s" % ([(n, hexs(d)) for n, d in got],
                                                        [(n, hexs(d)) for n, d in want]))

    x, bottom = SCREEN[0] // 2, SCREEN[1] - 1
    phone_top = phone_rect()[1]
    entry = (x, phone_top + 2)  # two points inside the phone's top edge

    def enter():
        xtest.move(x, bottom - 2)
        pump(0.5)  # past the cooldown of an earlier return
        seen = len(program.lines())
        # Selecting the phone releases its keyboard first, then places its pointer where the
        # desktop's pointer crossed.
        act_and_expect(lambda: xtest.move_by(0, 4), [keys(), absolute(*entry)])
        program.wait_logged("controlling VM central", 10, seen)

    def typing():
        for code, press, report in ((KEY_SHIFT_L, True, keys(0x02)), (KEY_H, True, keys(0x02, 0x0B)),
                                    (KEY_H, False, keys(0x02)), (KEY_SHIFT_L, False, keys()),
                                    (KEY_I, True, keys(0, 0x0C)), (KEY_I, False, keys())):
            act_and_expect(lambda: xtest.key(code, press), [report])

    def click():
        act_and_expect(lambda: xtest.button(BUTTON_LEFT, True), [absolute(*entry, buttons=1)])
        act_and_expect(lambda: xtest.button(BUTTON_LEFT, False), [pointer(), absolute(*entry)])

    def scroll():
        act_and_expect(lambda: (xtest.button(WHEEL_DOWN, True), xtest.button(WHEEL_DOWN, False)),
                       [pointer(wheel=-1)])

    def move():
        act_and_expect(lambda: xtest.move_by(0, 40), [absolute(entry[0], entry[1] + 40)])

    def back():
        # 30 points up stays on the phone; 30 more cross its top edge back into the display, where the
        # cursor reappears three points inside the edge, above the crossing.
        on_phone = (entry[0], entry[1] + 40 - 30)
        act_and_expect(lambda: xtest.move_by(0, -30), [absolute(*on_phone)])
        seen = len(program.lines())
        # Leaving releases the keyboard (for the stay, then for the selection it clears), the pointer's
        # buttons and the absolute pointer where it was.
        act_and_expect(lambda: xtest.move_by(0, -30), [keys(), keys(), pointer(), absolute(*on_phone)])
        program.wait_logged("input back on the computer", 10, seen)
        check(not released_last(received), "left held: %s" % released_last(received))
        check(xtest.pointer() == (x, SCREEN[1] - 3), "the pointer came back at %s" % (xtest.pointer(),))
        # The desktop has its pointer again.
        xtest.move(100, 100)
        wait_until(lambda: xtest.pointer() == (100, 100), 10, "the pointer free on the desktop")

    def restart_on_phone():
        enter()
        act_and_expect(lambda: xtest.key(KEY_A, True), [keys(0, 0x04)])
        before = len(read_pairing_log(program.home))
        seen = len(program.lines())
        restart_daemon()
        # bluetoothd drops the link before it powers the adapter off: the stay ends on whichever the
        # program hears first, the phone leaving or the adapter's state.
        wait_until(lambda: any(l in ("notice: " + NOTICE_LINK_CHANGED, "notice: " + NOTICE_STATE_CHANGED)
                               for l in program.lines()[seen:]), 60, "the notice that forwarding stopped")
        program.wait_logged("input back on the computer", 30, seen)
        log("program after the restart:", program.lines()[seen:])
        xtest.key(KEY_A, False)  # to the desktop now
        xtest.move(100, 100)
        wait_until(lambda: xtest.pointer() == (100, 100), 10, "the pointer free on the desktop")
        check_republished(program.home, before)

    def reconnect():
        wait_until(lambda: DEVICE in objects().get(device, {}), 30, "the bonded device after the restart")
        subscribe()
        enter()
        act_and_expect(lambda: xtest.key(KEY_A, True), [keys(0, 0x04)])
        act_and_expect(lambda: xtest.key(KEY_A, False), [keys()])

    def sigterm_on_phone():
        act_and_expect(lambda: xtest.key(KEY_A, True), [keys(0, 0x04)])
        act_and_expect(lambda: xtest.button(BUTTON_LEFT, True), [absolute(*entry, buttons=1)])
        start = len(received)
        code = program.terminate()
        pump(1.0)
        log("reports at the end:", [(n, hexs(d)) for n, d in received[start:]])
        xtest.key(KEY_A, False)
        xtest.button(BUTTON_LEFT, False)
        check(code == 0, "korvane exited %s on SIGTERM" % code)
        check(not released_last(received), "left held when the program stopped: %s" % released_last(received))
        lines = read_pairing_log(program.home)
        check(lines[-1].startswith("STOP"), "pairing log ends with %s" % lines[-1])

    for name, step in (("enter", enter), ("typing", typing), ("click", click), ("scroll", scroll),
                       ("move", move), ("back", back), ("bluetoothd-restart", restart_on_phone),
                       ("reconnect", reconnect), ("sigterm-on-phone", sigterm_on_phone)):
        if not r.run(name, lambda step=step: step() or True):
            break
    log("all reports:", [(n, hexs(d)) for n, d in received])


# ---- two centrals on our one adapter ----

WITHHELD = "status=另一台 iPhone 也已连接，蓝牙无法只发给所选的一台"


def bluetoothd_release():
    """The minor release of the VM's bluetoothd ("5.82" gives 82)."""
    out = subprocess.run(["/usr/libexec/bluetooth/bluetoothd", "--version"], capture_output=True,
                         text=True).stdout.strip()
    return int(out.split(".")[1])


def link_to_spare(spare_address):
    """Connects hci2 to the spare controller hci3, which advertises for it. btvirt tells both ends
    of a new link the central's handle, and a controller's first link takes the first handle: the
    second central's first link would carry the handle of the first central's link to us, and our
    side would take its traffic for the first one's. A link to hci3 first makes hci2's link to us
    take the same handle as our side gives it."""
    manager = dbus.Interface(bus.get_object(BLUEZ, adapter_path("hci3")), "org.bluez.LEAdvertisingManager1")
    scanner = Scanner("hci2")
    scanner.start()
    adv = Advertisement()
    call(manager.RegisterAdvertisement, Advertisement.PATH, {})
    try:
        device = scanner.find(spare_address)
        scanner.stop()
        call(dbus.Interface(bus.get_object(BLUEZ, device), DEVICE).Connect, timeout=60)
        wait_until(lambda: prop(device, DEVICE, "Connected"), 30, "hci2 connected to hci3")
        return device
    finally:
        call(manager.UnregisterAdvertisement, Advertisement.PATH)
        adv.remove_from_connection()


def scenario_two_centrals():
    """Our peripheral on hci0 with two centrals of ours, on hci1 and hci2, connected and bonded at the
    same time and both subscribed: each chosen in turn gets the keys typed for it, the other none of
    them. Needs four controllers (btvirt -l4: hci3 only spaces hci2's link handles) and a bluetoothd
    that shows it keeps notify sockets apart (5.79 or later)."""
    r = Results("two-centrals")
    hcis = ("hci0", "hci1", "hci2", "hci3")
    wait_adapters_powered(60, hcis)
    objs = objects()
    our_address, *central_addresses, spare_address = (str(objs[adapter_path(h)][ADAPTER]["Address"])
                                                      for h in hcis)
    ids = [central_id(our_address, a, "public") for a in central_addresses]
    for a in central_addresses:
        forget_each_other(our_address, a)
    state = {"devices": [], "notifications": []}
    spare = r.run("spare-link", link_to_spare, spare_address)
    if spare:
        state["devices"].append(spare)
    scanners = [Scanner("hci1"), Scanner("hci2")]
    for scanner in scanners:
        scanner.start()
    peripheral = Peripheral(*ids)
    sinks = [[], []]
    try:
        if spare:
            two_centrals_steps(r, peripheral, scanners, our_address, ids, sinks, state)
    finally:
        for n in state["notifications"]:
            n.close()
        code = peripheral.quit()
        r.run("peripheral-exit", lambda: check(code == 0, "peripheral exited %s" % code))
        for device in state["devices"]:
            disconnect(device)
    check(r.failed == 0, "%d step(s) failed" % r.failed)


def two_centrals_steps(r, peripheral, scanners, our_address, ids, sinks, state):
    def connect_both():
        peripheral.wait_line(lambda l: l.startswith("SNAPSHOT ") and "advertising=1" in l, 60, "our advertising")
        for index, scanner in enumerate(scanners):
            # The second finds us only if we advertise again while the first is connected.
            device = scanner.find_hid(our_address)
            scanner.stop()
            state["devices"].append(device)
            chrc = connect_bonded(device, index + 1)
            state["notifications"].append(Notifications(chrc["input"], "input", sinks[index]))
        for index, device in enumerate(state["devices"]):
            check(prop(device, DEVICE, "Connected"), "central %d dropped when the other connected" % (index + 1))
        # 5.66 asks for a notify socket for the first subscriber only: the second is not known to be one.
        known = ids if bluetoothd_release() >= 69 else ids[:1]
        peripheral.wait_line(lambda l: l.startswith("SNAPSHOT ") and all(str(i).upper() + ":1" in l for i in known),
                             30, "the centrals subscribed")
    if not r.run("connect-both", lambda: connect_both() or True):
        return

    # Before 5.79 our side cannot tell that the sockets are kept apart (before 5.76 they are not):
    # the chosen central is then not ready and nobody gets the key.
    apart = bluetoothd_release() >= 79

    def each_gets_its_own():
        for index, me in enumerate(ids):
            other = sinks[1 - index]
            peripheral.send("activate %s" % me)
            pump(1.0)
            starts = [len(sink) for sink in sinks]
            usage = 0x04 + index
            peripheral.send("key 0000%02x0000000000" % usage)
            peripheral.send("key 0000000000000000")
            if apart:
                wait_until(lambda: any(d[2] == usage for _, d in sinks[index][starts[index]:]), 15,
                           "central %d's key (snapshot %s)" % (index + 1, peripheral.snapshot()))
            else:
                peripheral.wait_line(lambda l: l.startswith("SNAPSHOT ") and WITHHELD in l, 15,
                                     "central %d withheld" % (index + 1))
            pump(1.0)
            check(not any(d[2] == usage for _, d in other[starts[1 - index]:]),
                  "central %d also got the key meant for central %d" % (2 - index, index + 1))
            if not apart:
                check(not any(d[2] == usage for _, d in sinks[index][starts[index]:]),
                      "central %d got a key while withheld" % (index + 1))
            log("central", index + 1, "got", [hexs(d) for _, d in sinks[index][starts[index]:]],
                "the other", [hexs(d) for _, d in other[starts[1 - index]:]])
    r.run("each-gets-its-own" if apart else "both-withheld", each_gets_its_own)


SCENARIOS = {
    "two-centrals": scenario_two_centrals,
    "smoke": scenario_smoke,
    "hid": scenario_hid,
    "x11": scenario_x11,
    "program": scenario_program,
    "sharing": scenario_sharing,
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
