#!/usr/bin/python3
"""The OBS script in real OBS Studio, under Xvfb, against the panel on a simulated device.

A private session bus, Xvfb, the panel started offscreen with --simulate and OBS with a
throwaway configuration: a profile, a scene collection of three scenes that loads the script with
a scene-to-preset mapping, and obs-websocket on a free port. The test switches scenes over
obs-websocket and reads through the panel that the mapped quick preset and preset took effect,
presses the script's hotkeys through obs-websocket, and then, with the panel ended, reads OBS's
log for the script's message, checking that the call did not start the panel through bus
activation. OBS is ended by closing its window, as a user does.

Usage: obs_test.py PANEL SIM SCRIPT. Exits 77 (skipped) when OBS Studio is not installed.
"""

import base64
import ctypes
import ctypes.util
import glob
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

try:
    import gi

    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
except (ImportError, ValueError):
    Gio = GLib = None  # said in main(), once OBS Studio is known to be there

BUS_NAME = "io.github.qz3panel.Panel1"
OBJECT_PATH = "/io/github/qz3panel/Panel1"
INTERFACE = "io.github.qz3panel.Panel1"

DEADLINE_S = 60.0  # for each awaited event: OBS under llvmpipe on a loaded machine is slow
SKIP = 77


class Failure(Exception):
    pass


class NotReady(Failure):
    """obs-websocket answered that OBS is not ready for requests yet."""


# obs-websocket's request status while OBS is still starting.
NOT_READY = 207


def wait_for(what, condition, deadline_s=DEADLINE_S):
    """Waits until condition() returns something true and returns it."""
    end = time.monotonic() + deadline_s
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.1)


# ---------------------------------------------------------------------------------------------
# obs-websocket 5: a small client over a plain socket (RFC 6455, text frames only).


class ObsWebSocket:
    # The event subscription for scene events (obs-websocket's EventSubscription::Scenes).
    SCENE_EVENTS = 1 << 2

    def __init__(self, port, events=0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE_S)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            (
                "GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n"
                "Sec-WebSocket-Protocol: obswebsocket.json\r\n\r\n" % (port, key)
            ).encode()
        )
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise Failure("obs-websocket closed the connection during the handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise Failure("obs-websocket refused the upgrade: %r" % head)
        self.next_id = 0
        hello = self.receive()
        if hello["op"] != 0:
            raise Failure("expected Hello, got %r" % hello)
        if "authentication" in hello["d"]:
            raise Failure("obs-websocket asks for a password; the test's configuration has none")
        self.events = []  # events received while waiting for a response, oldest first
        self.send({"op": 1, "d": {"rpcVersion": 1, "eventSubscriptions": events}})
        identified = self.receive()
        if identified["op"] != 2:
            raise Failure("expected Identified, got %r" % identified)

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise Failure("obs-websocket closed the connection")
            data += chunk
        return data

    def send(self, message):
        payload = json.dumps(message).encode()
        head = bytes([0x81])
        if len(payload) < 126:
            head += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        mask = os.urandom(4)
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def receive(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            length = b1 & 0x7F
            if length == 126:
                (length,) = struct.unpack(">H", self._read(2))
            elif length == 127:
                (length,) = struct.unpack(">Q", self._read(8))
            payload = self._read(length)
            opcode = b0 & 0x0F
            if opcode == 0x8:
                raise Failure("obs-websocket closed the connection: %r" % payload)
            if opcode in (0x9, 0xA):  # ping, pong
                continue
            message += payload
            if b0 & 0x80:
                return json.loads(message)

    def request(self, request_type, data=None):
        """The response's data; NotReady while OBS is still starting, Failure otherwise."""
        self.next_id += 1
        request_id = str(self.next_id)
        self.send(
            {
                "op": 6,
                "d": {
                    "requestType": request_type,
                    "requestId": request_id,
                    "requestData": data or {},
                },
            }
        )
        while True:
            reply = self.receive()
            if reply["op"] == 5:
                self.events.append(reply["d"])
            if reply["op"] == 7 and reply["d"]["requestId"] == request_id:
                status = reply["d"]["requestStatus"]
                if status.get("code") == NOT_READY:
                    raise NotReady(request_type)
                if not status["result"]:
                    raise Failure("%s failed: %r" % (request_type, status))
                return reply["d"].get("responseData", {})

    def wait_event(self, event_type, data):
        """Waits for an event of `event_type` whose data holds `data`; earlier ones are dropped."""
        deadline = time.monotonic() + DEADLINE_S
        while True:
            while self.events:
                event = self.events.pop(0)
                fields = event.get("eventData", {})
                if event["eventType"] == event_type and all(
                    fields.get(k) == v for k, v in data.items()
                ):
                    return
            if time.monotonic() > deadline:
                raise Failure("timed out waiting for the event %s %r" % (event_type, data))
            message = self.receive()
            if message["op"] == 5:
                self.events.append(message["d"])

    def close(self):
        self.sock.close()


# ---------------------------------------------------------------------------------------------
# The panel, read through its session service.


class Panel:
    def __init__(self, address):
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None,
            None,
        )

    def call(self, method, args=None, interface=INTERFACE):
        reply = self.bus.call_sync(
            BUS_NAME, OBJECT_PATH, interface, method, args, None,
            Gio.DBusCallFlags.NO_AUTO_START, int(DEADLINE_S * 1000), None,
        )
        return reply.unpack()

    def get(self, name):
        try:
            return self.call(
                "Get", GLib.Variant("(ss)", (INTERFACE, name)), "org.freedesktop.DBus.Properties"
            )[0]
        except GLib.Error:
            return None  # not on the bus yet

    def setting_record(self):
        return bytes(self.call("GetRecords")[0])


# ---------------------------------------------------------------------------------------------
# X: closing a window as a window manager's close button does (WM_DELETE_WINDOW).


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def close_window(display_name, window):
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent),
    ]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        raise Failure("cannot open the X display " + display_name)
    try:
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
            raise Failure("XSendEvent failed")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


# ---------------------------------------------------------------------------------------------


class Processes:
    """Everything the test starts, ended in reverse order whatever happens."""

    def __init__(self):
        self.started = []

    def start(self, name, argv, **kwargs):
        process = subprocess.Popen(argv, **kwargs)
        self.started.append((name, process))
        return process

    def stop(self, process, sig=signal.SIGTERM):
        if process.poll() is None:
            process.send_signal(sig)
            try:
                process.wait(DEADLINE_S)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def stop_all(self):
        for _name, process in reversed(self.started):
            self.stop(process)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def start_session_bus(procs, tmp, services=None):
    """A private session bus listening in tmp (services: a folder of activation files); returns
    its address."""
    write(
        os.path.join(tmp, "bus.conf"),
        '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
        ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
        "<busconfig><type>session</type><listen>unix:dir=%s</listen>%s"
        '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
        '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n'
        % (tmp, "<servicedir>%s</servicedir>" % services if services else ""),
    )
    daemon = procs.start(
        "dbus-daemon",
        ["dbus-daemon", "--config-file=" + os.path.join(tmp, "bus.conf"), "--nofork",
         "--print-address=1"],
        stdout=subprocess.PIPE, text=True,
    )
    address = daemon.stdout.readline().strip()
    if not address:
        raise Failure("dbus-daemon gave no address")
    return address


def scene(name):
    return {
        "id": "scene",
        "versioned_id": "scene",
        "name": name,
        "settings": {"items": [], "id_counter": 0, "custom_size": False},
        "mixers": 0,
        "enabled": True,
        "flags": 0,
        "volume": 1.0,
        "muted": False,
        "hotkeys": {},
        "private_settings": {},
        "filters": [],
    }


def obs_config(home, script, port, mapping):
    """An OBS past its first run: global.ini, obs-websocket's settings, the profile "qz3" and
    the scene collection "qz3"."""
    config = os.path.join(home, "obs-studio")
    write(
        os.path.join(config, "global.ini"),
        "[General]\nFirstRun=true\nEnableAutoUpdates=false\nLanguage=en-US\n"
        "[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nServerPort=%d\n"
        "AlertsEnabled=false\nAuthRequired=false\n" % port,
    )
    # obs-websocket 5.3 and later (OBS 30) keep their settings in a file of their own.
    write(
        os.path.join(config, "plugin_config", "obs-websocket", "config.json"),
        json.dumps({"first_load": False, "server_enabled": True, "server_port": port,
                    "alerts_enabled": False, "auth_required": False, "server_password": ""}),
    )
    write(
        os.path.join(config, "basic", "profiles", "qz3", "basic.ini"),
        "[General]\nName=qz3\n[Video]\nBaseCX=640\nBaseCY=360\nOutputCX=640\nOutputCY=360\n",
    )
    # Quick presets are stored as 1 to 6; a scene mapped to nothing has no entry at all.
    settings = {}
    for name, (slot, preset) in mapping.items():
        if slot is not None:
            settings["quick:" + name] = slot + 1
        if preset:
            settings["preset:" + name] = preset
    collection = {
        "name": "qz3",
        "current_scene": "Break",
        "current_program_scene": "Break",
        "scene_order": [{"name": n} for n in mapping],
        "sources": [scene(n) for n in mapping],
        "modules": {"scripts-tool": [{"path": script, "settings": settings}]},
    }
    write(os.path.join(config, "basic", "scenes", "qz3.json"), json.dumps(collection))
    return config


def read_logs(config):
    text = ""
    for path in sorted(glob.glob(os.path.join(config, "logs", "*.txt"))):
        with open(path, encoding="utf-8", errors="replace") as f:
            text += f.read()
    return text


def run(panel_path, sim_path, script_path, tmp, procs):
    runtime = os.path.join(tmp, "runtime")
    os.makedirs(runtime, mode=0o700)

    # A private session bus. Its one activation file would start a stand-in for the panel that
    # leaves a mark: the script must never start the panel by calling it.
    services = os.path.join(tmp, "services")
    activated = os.path.join(tmp, "activated")
    write(
        os.path.join(services, BUS_NAME + ".service"),
        "[D-BUS Service]\nName=%s\nExec=/bin/sh -c 'echo started >> %s'\n" % (BUS_NAME, activated),
    )
    address = start_session_bus(procs, tmp, services)

    # Xvfb picks a free display and names it.
    read_fd, write_fd = os.pipe()
    procs.start(
        "Xvfb",
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stderr=subprocess.DEVNULL,
    )
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        raise Failure("Xvfb did not start")
    display = ":" + number

    env = dict(os.environ)
    # OBS draws on this test's X display, whatever platform the caller chose for Qt programs.
    for name in ("WAYLAND_DISPLAY", "SESSION_MANAGER", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    env.update(
        DBUS_SESSION_BUS_ADDRESS=address,
        QZ3_RUNTIME_DIR=runtime,
        QZ3_PANEL_HOME=os.path.join(tmp, "panel-home"),
        XDG_CONFIG_HOME=os.path.join(tmp, "config"),
        XDG_CACHE_HOME=os.path.join(tmp, "cache"),
        XDG_DATA_HOME=os.path.join(tmp, "data"),
        HOME=os.path.join(tmp, "home"),
        DISPLAY=display,
        LIBGL_ALWAYS_SOFTWARE="1",
    )
    for name in ("panel-home", "home"):
        os.makedirs(os.path.join(tmp, name), exist_ok=True)
    # The device: qz3-sim on a bus folder of the test's own, so that the test can unplug it.
    devices = os.path.join(tmp, "devices")
    os.makedirs(devices)
    ready = os.path.join(tmp, "sim-ready")
    env["QZ3_VHID_DIR"] = devices
    sim = procs.start(
        "qz3-sim",
        [sim_path, "--socket", os.path.join(devices, "orbel.sock"), "--ready-file", ready],
        env=env,
    )
    wait_for("qz3-sim", lambda: os.path.exists(ready) or sim.poll() is not None)
    if sim.poll() is not None:
        raise Failure("qz3-sim ended with status %d" % sim.returncode)
    panel = procs.start("qz3-panel", [panel_path], env=dict(env, QT_QPA_PLATFORM="offscreen"))

    bus = Panel(address)
    wait_for("the panel's device", lambda: bus.get("Connected"))
    first = bus.get("ActiveQuickPreset")
    quick_names = bus.get("QuickPresets")
    if len(quick_names) != 6:
        raise Failure("the panel lists %r as quick presets" % quick_names)
    camera_slot = (max(first, 0) + 1) % 6
    screen_slot = (max(first, 0) + 3) % 6
    hotkey_slot = (max(first, 0) + 5) % 6
    # Two built-in presets whose settings differ from each other and from the device's: each
    # switch changes what the panel reports.
    presets = bus.call("ListPresets")[0]
    records = [bytes(bus.setting_record())]
    chosen = []
    for name, builtin, record in presets:
        if builtin and bytes(record) not in records:
            records.append(bytes(record))
            chosen.append((name, bytes(record)))
        if len(chosen) == 2:
            break
    if len(chosen) != 2:
        raise Failure("the panel lists fewer than two presets of their own settings")
    (camera_preset, camera_record), (screen_preset, screen_record) = chosen

    port = free_port()
    mapping = {
        "Break": (None, ""),
        "Camera": (camera_slot, camera_preset),
        "Screen": (screen_slot, screen_preset),
    }
    # OBS loads a copy: its Python leaves nothing in the source tree.
    script = os.path.join(tmp, "scripts", os.path.basename(script_path))
    os.makedirs(os.path.dirname(script))
    shutil.copyfile(script_path, script)
    config = obs_config(env["XDG_CONFIG_HOME"], script, port, mapping)
    obs_log = open(os.path.join(tmp, "obs-output.txt"), "w")
    obs = procs.start(
        "obs",
        ["obs", "--multi", "--disable-updater", "--disable-missing-files-check",
         "--collection", "qz3", "--profile", "qz3"],
        env=env, cwd=tmp, stdout=obs_log, stderr=subprocess.STDOUT,
    )

    def connect():
        if obs.poll() is not None:
            raise Failure("OBS ended with status %d" % obs.returncode)
        try:
            return ObsWebSocket(port, ObsWebSocket.SCENE_EVENTS)
        except (OSError, Failure):
            return None

    ws = wait_for("obs-websocket", connect)
    try:
        # obs-websocket answers before OBS has finished starting: NotReady until then.
        def ready():
            try:
                return ws.request("GetVersion")
            except NotReady:
                return None

        version = wait_for("OBS ready for requests", ready)
        print("OBS Studio %s, obs-websocket %s"
              % (version["obsVersion"], version["obsWebSocketVersion"]))

        # The script is loaded once its hotkeys are there.
        wait_for(
            "the script's hotkeys",
            lambda: "qz3_panel_quick_preset_1" in ws.request("GetHotkeyList")["hotkeys"],
        )
        hotkeys = ws.request("GetHotkeyList")["hotkeys"]
        for n in range(1, 7):
            for name in ("qz3_panel_quick_preset_%d" % n, "qz3_panel_pad_%d" % n):
                if name not in hotkeys:
                    raise Failure("OBS has no hotkey %s" % name)

        def logged_after(mark, what):
            """The new lines of OBS's log, once they hold `what`."""
            return wait_for("the log line: " + what, lambda: what in read_logs(config)[mark:]
                            and read_logs(config)[mark:])

        # Cut: the scene changes at once, without a transition running when the next switch comes.
        ws.request("SetCurrentSceneTransition", {"transitionName": "Cut"})

        def switch(scene, slot, name, record):
            ws.request("SetCurrentProgramScene", {"sceneName": scene})
            wait_for(
                "quick preset slot %d and preset %s after switching to %s" % (slot, name, scene),
                lambda: bus.get("ActiveQuickPreset") == slot and bus.setting_record() == record,
            )

        # Each mapped scene selects its quick preset and applies its preset, as often as it comes.
        switch("Camera", camera_slot, camera_preset, camera_record)
        switch("Screen", screen_slot, screen_preset, screen_record)
        switch("Camera", camera_slot, camera_preset, camera_record)
        # A scene mapped to nothing calls nothing: the script works through its calls in order,
        # so once the next scene's line is there, a call for it would have been logged before.
        # OBS tells its scripts of a scene change a moment after the switch, and the script asks
        # which scene is current then: switched on at once, both changes would find Screen. The
        # next switch waits until OBS has told of this one (obs-websocket hears of it in the
        # same round as the script).
        ws.events.clear()
        ws.request("SetCurrentProgramScene", {"sceneName": "Break"})
        ws.wait_event("CurrentProgramSceneChanged", {"sceneName": "Break"})
        switch("Screen", screen_slot, screen_preset, screen_record)
        log = wait_for("the second line of scene Screen",
                       lambda: read_logs(config).count("scene Screen: ") == 2 and read_logs(config))
        if "scene Break" in log:
            raise Failure("the scene mapped to nothing made calls:\n" + log)

        # The hotkeys: a quick preset, and a pad that plays its clip.
        ws.request("TriggerHotkeyByName",
                   {"hotkeyName": "qz3_panel_quick_preset_%d" % (hotkey_slot + 1)})
        wait_for("the quick preset hotkey", lambda: bus.get("ActiveQuickPreset") == hotkey_slot)
        pad_name, clip, _caption = bus.call("ListPads")[0][1]
        ws.request("TriggerHotkeyByName", {"hotkeyName": "qz3_panel_pad_2"})
        played = "hotkey pad 2: pad 2 (%s) played clip %d" % (pad_name, clip)
        wait_for("the log line: " + played, lambda: played in read_logs(config))

        # The device unplugged: the panel stays, and says so.
        procs.stop(sim)
        wait_for("the panel to lose the device", lambda: bus.get("Connected") is False)
        mark = len(read_logs(config))
        ws.request("SetCurrentProgramScene", {"sceneName": "Camera"})
        logged_after(mark, "scene Camera: no Orbel microphone is connected to qz3-panel")

        # Without the panel every call is logged as such, and none starts the panel.
        procs.stop(panel)
        wait_for("the panel to leave the bus", lambda: bus.get("Connected") is None)
        mark = len(read_logs(config))
        ws.request("SetCurrentProgramScene", {"sceneName": "Screen"})
        new = logged_after(mark, "scene Screen: ")
        if os.path.exists(activated):
            raise Failure("a call of the script started the panel through bus activation")
        expected = "scene Screen: qz3-panel is not running: start qz3-panel"
        if expected not in new or new.count("scene Screen: ") != 1:
            raise Failure("expected one line %r, the log has: %s" % (expected, new))
        ws.request("TriggerHotkeyByName", {"hotkeyName": "qz3_panel_pad_1"})
        logged_after(mark, "hotkey pad 1: qz3-panel is not running")
    finally:
        ws.close()

    # OBS ends as a user ends it, by closing its main window. The display is this test's own, so
    # the window is found by its title alone: a loaded machine has shown it without the process
    # id property that xdotool's --pid needs.
    window = wait_for(
        "OBS's main window",
        lambda: subprocess.run(
            ["xdotool", "search", "--all", "--name", "^OBS [0-9]"],
            env=env, capture_output=True, text=True,
        ).stdout.split(),
    )[0]
    close_window(display, int(window))
    try:
        status = obs.wait(DEADLINE_S)
    except subprocess.TimeoutExpired:
        raise Failure("OBS did not end after its window was closed") from None
    log = read_logs(config)
    # obs-websocket 5.1 (OBS 29) can crash in its own unload when OBS ends after a client was
    # connected (obs-websocket issue 1180, mended in later releases). That crash comes after
    # the script has been unloaded; any other ending is the test's failure.
    lines = log.rstrip().splitlines()
    websocket_crash = (
        status == -signal.SIGSEGV
        and lines
        and lines[-1].endswith("[obs-websocket] [obs_module_unload] Shutting down...")
        and "Unloaded python script: " + os.path.basename(script) in log
        and version["obsWebSocketVersion"].startswith("5.1.")
    )
    if websocket_crash:
        print("NOTE: OBS crashed in obs-websocket's unload, after the script was unloaded")
    elif status != 0:
        raise Failure("OBS ended with status %d" % status)
    for line in log.splitlines():
        if "qz3_panel_obs" in line or "Traceback" in line or "Error" in line:
            print(line)
    if "Traceback" in log:
        raise Failure("a Python error in OBS's log")
    if "Freeing OBS context data" not in log and not websocket_crash:
        raise Failure("OBS's log does not show a complete shutdown")


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    if shutil.which("obs") is None:
        print("SKIPPED: OBS Studio is not installed (obs-studio; scripts/install-deps.sh)")
        return SKIP
    if Gio is None:
        print("FAILED: python3-gi is needed (scripts/install-deps.sh)")
        return 1
    for tool in ("Xvfb", "xdotool", "dbus-daemon"):
        if shutil.which(tool) is None:
            print("FAILED: %s is needed (scripts/install-deps.sh)" % tool)
            return 1
    panel_path, sim_path, script_path = (os.path.abspath(p) for p in sys.argv[1:])
    procs = Processes()
    with tempfile.TemporaryDirectory(prefix="qz3-obs-") as tmp:
        try:
            run(panel_path, sim_path, script_path, tmp, procs)
        except Failure as failure:
            print("FAILED: %s" % failure)
            paths = [os.path.join(tmp, "obs-output.txt")]
            paths += glob.glob(os.path.join(tmp, "config", "obs-studio", "logs", "*.txt"))
            for path in filter(os.path.exists, paths):
                print("---- " + path)
                with open(path, encoding="utf-8", errors="replace") as f:
                    print(f.read()[-6000:])
            return 1
        finally:
            procs.stop_all()
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
