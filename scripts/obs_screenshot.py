#!/usr/bin/python3
"""Takes the README's picture of the OBS script's settings (docs/obs-script.png).

  scripts/obs_screenshot.py [BUILD_DIR] [OUTPUT.png]

Real OBS Studio on a private X server (Xvfb) and session bus, with the panel on its simulated
device, as tests/integrations/obs_test.py starts them; the Scripts window is opened from the
Tools menu with the keyboard and grabbed from the X server, so no screen-capture tool is needed.
"""

import ctypes
import ctypes.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "integrations"))
import obs_test as obs  # noqa: E402


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.c_void_p),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


class XWindowAttributes(ctypes.Structure):
    # x, y, width, height lead the structure; the rest is room for the members not read.
    _fields_ = [(name, ctypes.c_int) for name in ("x", "y", "width", "height")] + [
        ("rest", ctypes.c_char * 256)
    ]


def grab_png(display_name, window, out):
    """The window's pixels (24-bit TrueColor, 32 bits a pixel) written as an RGB PNG."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XGetWindowAttributes.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes),
    ]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
        ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
    ]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    attrs = XWindowAttributes()
    x11.XGetWindowAttributes(display, window, ctypes.byref(attrs))
    z_pixmap = 2
    image = x11.XGetImage(display, window, 0, 0, attrs.width, attrs.height, 0xFFFFFFFF, z_pixmap)
    if not image or image.contents.bits_per_pixel != 32:
        raise obs.Failure("cannot read the window's pixels")
    image = image.contents
    raw = bytearray()
    for y in range(image.height):
        row = ctypes.string_at(image.data + y * image.bytes_per_line, image.width * 4)
        raw.append(0)  # no filter
        for i in range(0, len(row), 4):  # B, G, R, unused
            raw += bytes((row[i + 2], row[i + 1], row[i]))
    x11.XCloseDisplay(display)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", image.width, image.height, 8, 2, 0, 0, 0)
    with open(out, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def xdotool(env, *args):
    return subprocess.run(
        ["xdotool", *args], env=env, capture_output=True, text=True, check=False
    ).stdout.split()


def shoot(build, out, tmp, procs):
    read_fd, write_fd = os.pipe()
    procs.start(
        "Xvfb",
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-dpi", "96",
         "-nolisten", "tcp"],
        pass_fds=(write_fd,), stderr=subprocess.DEVNULL,
    )
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        display = ":" + f.readline().strip()
    daemon = procs.start(
        "dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
    )
    address = daemon.stdout.readline().strip()
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address, DISPLAY=display,
               LIBGL_ALWAYS_SOFTWARE="1", LANG="en_US.UTF-8")
    folders = {"QZ3_RUNTIME_DIR": "runtime", "QZ3_PANEL_HOME": "panel-home", "HOME": "home",
               "XDG_CONFIG_HOME": "config"}
    for variable, name in folders.items():
        env[variable] = os.path.join(tmp, name)
        os.makedirs(env[variable], mode=0o700)
    procs.start(
        "qz3-panel", [os.path.join(build, "bin", "qz3-panel"), "--simulate"],
        env=dict(env, QT_QPA_PLATFORM="offscreen"), stderr=subprocess.DEVNULL,
    )
    bus = obs.Panel(address)
    obs.wait_for("the panel's device", lambda: bus.get("Connected"))
    presets = [name for name, builtin, _ in bus.call("ListPresets")[0] if builtin]

    script = os.path.join(tmp, "qz3_panel_obs.py")
    shutil.copyfile(os.path.join(ROOT, "integrations", "obs", "qz3_panel_obs.py"), script)
    port = obs.free_port()
    mapping = {"Break": (None, ""), "Camera": (1, presets[2]), "Screen": (3, presets[12])}
    obs.obs_config(env["XDG_CONFIG_HOME"], script, port, mapping)
    studio = procs.start(
        "obs",
        ["obs", "--multi", "--disable-updater", "--disable-missing-files-check",
         "--collection", "qz3", "--profile", "qz3"],
        env=env, cwd=tmp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
    )

    def connect():
        try:
            return obs.ObsWebSocket(port)
        except (OSError, obs.Failure):
            return None

    ws = obs.wait_for("obs-websocket", connect)
    obs.wait_for("the script", lambda: "qz3_panel_pad_1" in ws.request("GetHotkeyList")["hotkeys"])
    ws.close()
    main = obs.wait_for("OBS's window", lambda: xdotool(env, "search", "--all", "--pid", str(studio.pid),
                                                         "--name", "^OBS "))[0]
    # Tools, then its third entry: Scripts.
    xdotool(env, "windowfocus", "--sync", main)
    xdotool(env, "key", "alt+t")
    xdotool(env, "key", "Down", "Down", "Down", "Return")
    dialog = obs.wait_for("the Scripts window", lambda: xdotool(
        env, "search", "--all", "--onlyvisible", "--pid", str(studio.pid), "--name", "^Scripts$"))[0]
    xdotool(env, "windowsize", "--sync", dialog, "900", "640")
    obs.wait_for("the new size", lambda: "900x640" in xdotool(env, "getwindowgeometry", dialog))
    time.sleep(1)  # the settings pane redraws after the resize; nothing to wait on from outside
    grab_png(display, int(dialog), out)
    obs.close_window(display, int(dialog))
    obs.close_window(display, int(main))
    studio.wait(obs.DEADLINE_S)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    out = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else
                          os.path.join(ROOT, "docs", "obs-script.png"))
    procs = obs.Processes()
    with tempfile.TemporaryDirectory(prefix="qz3-obs-shot-") as tmp:
        try:
            shoot(build, out, tmp, procs)
        finally:
            procs.stop_all()
    print("wrote " + out)


if __name__ == "__main__":
    main()
