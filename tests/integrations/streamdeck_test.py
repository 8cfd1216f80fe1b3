#!/usr/bin/python3
"""The shipped Stream Deck page, pressed through streamdeck-ui's own key handling.

streamdeck-ui (Debian's streamdeck-ui, its Python modules) loads a copy of the shipped page as
its configuration (STREAMDECK_UI_CONFIG), with the deck's serial number in place of ORBEL as a
user writes it. The deck is the Stream Deck library's own dummy one (a 15-key Stream Deck on
its dummy transport), set up as streamdeck-ui sets up each deck it opens: the library's reader
thread reads the key reports the test hands it and calls streamdeck-ui's key callback, whose
signal reaches streamdeck-ui's key-press handler, which splits the key's command and runs it.
The command is the built qz3ctl, first on PATH; the panel runs offscreen on a qz3-sim device
under a private session bus. For every key of the page the test waits until the device's state
changed as the key says: the quick preset chosen, the microphone volume stepped, the mix
switched, the pad's clip played on the device.

Usage: streamdeck_test.py QZ3CTL PANEL SIM PAGE

Exits 77 (skipped) when streamdeck-ui is not installed, or is not a 1.x release (Debian 13's
2.0.15 cannot run as packaged).
"""

import functools
import importlib.util
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # the import below leaves nothing in the source tree
from obs_test import (  # noqa: E402
    SKIP, Failure, Gio, GLib, Panel, Processes, start_session_bus, wait_for, write,
)

SERIAL_PLACEHOLDER = "ORBEL"


class Effects:
    """What each of the page's commands does to the device, read through the panel and in the
    simulated device's log. `expect(command)` returns the check that the command took effect,
    worked out from the state before the key is pressed."""

    def __init__(self, bus, sim_log):
        self.bus = bus
        self.sim_log = sim_log

    def field(self, name):
        return self.bus.get("Fields").get(name)

    def received(self):
        with open(self.sim_log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def expect(self, command):
        words = command.split()
        if words[:1] != ["qz3ctl"]:
            raise Failure("the key runs %r, not qz3ctl" % command)
        words = words[1:]
        slot = self.bus.get("ActiveQuickPreset")
        if words[:2] == ["quick-preset", "select"]:
            wanted = int(words[2])
            if wanted == slot:
                raise Failure("quick preset %d is active already: the key would show nothing"
                              % wanted)
            return lambda: self.bus.get("ActiveQuickPreset") == wanted
        if words == ["quick-preset", "next"]:
            return lambda: self.bus.get("ActiveQuickPreset") == (slot + 1) % 6
        if words == ["quick-preset", "previous"]:
            return lambda: self.bus.get("ActiveQuickPreset") == (slot + 5) % 6
        if words == ["mix", "toggle"]:
            mix = self.bus.get("Mix")
            return lambda: self.bus.get("Mix") == (not mix)
        step = re.fullmatch(r"(\w+)([+-])=(\d+)", words[1]) if words[:1] == ["set"] else None
        if step and len(words) == 2:
            name, sign, amount = step.groups()
            wanted = self.field(name) + int(amount) * (1 if sign == "+" else -1)
            return lambda: self.field(name) == wanted
        if words[:2] == ["pad", "play"]:
            pads = self.bus.call("ListPads")[0]
            clip = pads[int(words[2])][1]
            before = self.received().count("rx TryListen %02x " % clip)
            return lambda: self.received().count("rx TryListen %02x " % clip) == before + 1
        raise Failure("no check for the key's command %r" % command)


def run(qz3ctl, panel_path, sim_path, page_path, tmp, procs):
    address = start_session_bus(procs, tmp)

    # streamdeck-ui runs the keys' commands with its own environment: this process's.
    bin_dir = os.path.join(tmp, "bin")
    os.makedirs(bin_dir)
    os.symlink(qz3ctl, os.path.join(bin_dir, "qz3ctl"))
    devices = os.path.join(tmp, "devices")
    os.environ.update(
        PATH=bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
        DBUS_SESSION_BUS_ADDRESS=address,
        HOME=os.path.join(tmp, "home"),
        XDG_CONFIG_HOME=os.path.join(tmp, "config"),
        XDG_RUNTIME_DIR=os.path.join(tmp, "runtime"),
        QZ3_RUNTIME_DIR=os.path.join(tmp, "qz3-runtime"),
        QZ3_PANEL_HOME=os.path.join(tmp, "panel-home"),
        QZ3_VHID_DIR=devices,
        QT_QPA_PLATFORM="offscreen",
        # The page sends no key strokes: pynput's keyboard needs no X server here.
        PYNPUT_BACKEND="dummy",
    )
    for name in ("HOME", "XDG_CONFIG_HOME", "QZ3_RUNTIME_DIR", "QZ3_PANEL_HOME",
                 "QZ3_VHID_DIR"):
        os.makedirs(os.environ[name])
    os.makedirs(os.environ["XDG_RUNTIME_DIR"], mode=0o700)

    ready = os.path.join(tmp, "sim-ready")
    sim_log = os.path.join(tmp, "sim.log")
    sim = procs.start(
        "qz3-sim",
        [sim_path, "--socket", os.path.join(devices, "orbel.sock"), "--ready-file", ready,
         "--log"],
        stderr=open(sim_log, "w"),
    )
    wait_for("qz3-sim", lambda: os.path.exists(ready) or sim.poll() is not None)
    if sim.poll() is not None:
        raise Failure("qz3-sim ended with status %d" % sim.returncode)
    procs.start("qz3-panel", [panel_path])
    bus = Panel(address)
    wait_for("the panel's device", lambda: bus.get("Connected") and bus.get("Fields"))
    # Room for a step up and down, and a quick preset the first key does not choose.
    bus.call("SetFields", GLib.Variant("(a{si})", ({"micVol": 5},)))
    bus.call("SelectQuickPreset", GLib.Variant("(u)", (3,)))
    wait_for("the starting state", lambda: bus.get("ActiveQuickPreset") == 3
             and bus.get("Fields").get("micVol") == 5)

    # The deck: the library's 15-key Stream Deck (V2 and MK.2) on its dummy transport, whose
    # reports the test writes: 4 bytes of header, then one byte per key, left to right and top
    # to bottom (the first Stream Deck numbers its keys otherwise).
    from StreamDeck.DeviceManager import DeviceManager
    from StreamDeck.Devices.StreamDeckOriginalV2 import StreamDeckOriginalV2

    decks = [d for d in DeviceManager("dummy").enumerate()
             if isinstance(d, StreamDeckOriginalV2)]
    if not decks:
        raise Failure("the Stream Deck library has no dummy Stream Deck V2")
    deck = decks[0]
    reports = queue.Queue()

    def read(_length):
        try:
            return reports.get_nowait()
        except queue.Empty:
            return None

    deck.device.read = read
    deck.open()
    try:
        deck.reset()
        serial = deck.get_serial_number()

        # The shipped page with the deck's serial number in place of ORBEL, as the user
        # writes it, is streamdeck-ui's configuration.
        with open(page_path, encoding="utf-8") as f:
            page = f.read()
        if page.count('"%s"' % SERIAL_PLACEHOLDER) != 1:
            raise Failure("the page names no deck %s" % SERIAL_PLACEHOLDER)
        config = os.path.join(tmp, "streamdeck_ui.json")
        write(config, page.replace('"%s"' % SERIAL_PLACEHOLDER, json.dumps(serial)))
        os.environ["STREAMDECK_UI_CONFIG"] = config

        from PySide2.QtWidgets import QApplication
        from streamdeck_ui import api, gui

        app = QApplication(["streamdeck"])
        if api.get_page(serial) != 0 or not api.get_button_command(serial, 0, 0):
            raise Failure("streamdeck-ui did not take the page for deck %r" % serial)
        # As streamdeck-ui's start() does for each deck it opens.
        api.streamdesk_keys.key_pressed.connect(gui.handle_keypress)
        api.decks[serial] = deck
        deck.set_key_callback(functools.partial(api._key_change_callback, serial))
        gui.dimmers[serial] = gui.Dimmer(
            api.get_display_timeout(serial), api.get_brightness(serial),
            functools.partial(gui.change_brightness, serial),
        )
        gui.dimmers[serial].reset()

        with open(page_path, encoding="utf-8") as f:
            keys = json.load(f)["state"][SERIAL_PLACEHOLDER]["buttons"]["0"]
        if sorted(map(int, keys)) != list(range(deck.key_count())):
            raise Failure("the page's keys are %s, the deck's 0 to %d"
                          % (sorted(keys), deck.key_count() - 1))
        effects = Effects(bus, sim_log)
        for key in sorted(keys, key=int):
            command = keys[key]["command"]
            took = effects.expect(command)
            states = [0] * deck.key_count()
            states[int(key)] = 1
            reports.put(bytes(4) + bytes(states))  # pressed
            reports.put(bytes(4 + deck.key_count()))  # released

            def done():
                app.processEvents()
                return took()

            wait_for("key %s (%s) to take effect" % (key, command), done)
            print("key %2s  %-30s took effect" % (key, command))
    finally:
        deck.close()


def main():
    args = sys.argv[1:]
    if args and args[0] in ("-h", "--help"):
        print(__doc__)
        return 0
    if len(args) != 4:
        print(__doc__)
        return 2
    if importlib.util.find_spec("streamdeck_ui") is None:
        print("SKIPPED: streamdeck-ui is not installed (scripts/install-deps.sh)")
        return SKIP
    if Gio is None:
        print("FAILED: python3-gi is needed (scripts/install-deps.sh)")
        return 1
    if shutil.which("dbus-daemon") is None:
        print("FAILED: dbus-daemon is needed (scripts/install-deps.sh)")
        return 1
    version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "streamdeck-ui"],
                             capture_output=True, text=True).stdout
    print("streamdeck-ui %s" % (version or "(version unknown)"))
    if version and not version.startswith("1."):
        # Debian 13's streamdeck-ui 2.0.15 cannot start: its package lacks PySide6 and
        # pkg_resources, and with them installed it fails on the first key with a text
        # (ImageDraw.textsize, which Pillow 10 removed). Its key handling is driven only in 1.x.
        print("SKIPPED: streamdeck-ui %s cannot run as Debian packages it" % version)
        return SKIP
    qz3ctl, panel_path, sim_path, page_path = (os.path.abspath(a) for a in args)
    procs = Processes()
    with tempfile.TemporaryDirectory(prefix="qz3-streamdeck-") as tmp:
        try:
            run(qz3ctl, panel_path, sim_path, page_path, tmp, procs)
        except (Failure, GLib.Error) as failure:
            print("FAILED: %s" % failure)
            path = os.path.join(tmp, "sim.log")
            if os.path.exists(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    print("---- the device's log\n" + f.read()[-3000:])
            return 1
        finally:
            procs.stop_all()
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
