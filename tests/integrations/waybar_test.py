#!/usr/bin/python3
"""The shipped waybar module in real waybar, under sway's headless backend.

A private session bus, the panel started offscreen on a qz3-sim device, sway with its headless
backend and software renderer, and waybar with a bar that includes the shipped module
(integrations/waybar/config.jsonc) and appends the shipped style (style.css), the module's
`qz3ctl` being the built one, found first on PATH. waybar logs nothing about a custom module's
output, so the bar is read back from `grim` screenshots: the `connected` colour of the shipped
style, the text changing when another program sets micVol and coming back when it is set back,
the `disconnected` colour once the device is unplugged, and the `connected` colour again for the
next device. Once sway has ended, no qz3ctl of the module may be left running.

sway refuses to run as root: as root, the whole scene runs as the user nobody (setpriv), with
a HOME and runtime folder of its own in a temporary folder it owns, and with its own copy of the
programs, the shipped pieces and this test (the build and source trees may be closed to nobody).

Usage: waybar_test.py [--shot FILE.png] QZ3CTL PANEL SIM INTEGRATIONS_DIR
  --shot FILE.png  also save the module, cropped from the bar, as a PNG picture

Exits 77 (skipped) when sway, waybar or grim is not installed.
"""

import glob
import grp
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # the import below leaves nothing in the source tree
from obs_test import (  # noqa: E402
    DEADLINE_S, SKIP, Failure, Gio, Panel, Processes, start_session_bus, wait_for, write,
)

MODULE = "custom/qz3-panel"
CSS_ID = "#custom-qz3-panel"
BAR_HEIGHT = 32
BACKGROUND = (0, 0, 0)
# A pixel counts as a class's colour within this distance per channel; the text is drawn
# anti-aliased, its strokes' cores in the colour itself.
TOLERANCE = 10
# Pixels of a colour that make it shown: a word's glyph cores are hundreds, an edge's blend or
# the emoji sign's shading a few.
SHOWN = 40


def class_colours(css):
    """The text colour the shipped style gives each class of the module, as (r, g, b)."""
    colours = {}
    rule = re.compile(re.escape(CSS_ID) + r"\.([\w-]+)\s*\{([^}]*)\}")
    for name, body in rule.findall(css):
        colour = re.search(r"(?<![-\w])color:\s*#([0-9a-fA-F]{6})\b", body)
        if colour:
            value = colour.group(1)
            colours[name] = tuple(int(value[i:i + 2], 16) for i in (0, 2, 4))
    return colours


class Shot:
    """A grim screenshot in PPM: width, height and RGB bytes."""

    def __init__(self, data):
        parts = []
        pos = 0
        while len(parts) < 4:  # magic, width, height, maximum, with comments and white space
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            parts.append(data[pos:end])
            pos = end
        if parts[0] != b"P6" or parts[3] != b"255":
            raise Failure("grim wrote no 8-bit PPM: %r" % parts)
        self.width, self.height = int(parts[1]), int(parts[2])
        self.pixels = data[pos + 1:pos + 1 + 3 * self.width * self.height]
        if len(self.pixels) != 3 * self.width * self.height:
            raise Failure("grim's PPM is short")

    def count(self, colour):
        r, g, b = colour
        p = self.pixels
        return sum(
            1 for i in range(0, len(p), 3)
            if abs(p[i] - r) <= TOLERANCE and abs(p[i + 1] - g) <= TOLERANCE
            and abs(p[i + 2] - b) <= TOLERANCE
        )

    def drawn(self):
        """The columns from the first to the last pixel that is not the bar's background."""
        columns = [
            i // 3 % self.width for i in range(0, len(self.pixels), 3)
            if tuple(self.pixels[i:i + 3]) != BACKGROUND
        ]
        return (min(columns), max(columns)) if columns else None


def scene(qz3ctl, panel_path, sim_path, integrations, tmp, procs, shot):
    runtime = os.path.join(tmp, "runtime")
    os.makedirs(runtime, mode=0o700)
    home = os.path.join(tmp, "home")
    os.makedirs(home)
    address = start_session_bus(procs, tmp)

    # The module's "qz3ctl" is the built one, first on PATH.
    bin_dir = os.path.join(tmp, "bin")
    os.makedirs(bin_dir)
    os.symlink(qz3ctl, os.path.join(bin_dir, "qz3ctl"))
    env = {
        "PATH": bin_dir + ":/usr/local/bin:/usr/bin:/bin",
        "HOME": home,
        "XDG_RUNTIME_DIR": runtime,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "DBUS_SESSION_BUS_ADDRESS": address,
        "QZ3_RUNTIME_DIR": os.path.join(tmp, "qz3-runtime"),
        "QZ3_PANEL_HOME": os.path.join(tmp, "panel-home"),
        "LANG": "C.UTF-8",
    }
    for name in ("QZ3_RUNTIME_DIR", "QZ3_PANEL_HOME"):
        os.makedirs(env[name])

    # The device: qz3-sim on a bus folder of the test's own, so that the test can unplug it.
    devices = os.path.join(tmp, "devices")
    os.makedirs(devices)
    env["QZ3_VHID_DIR"] = devices

    def plug(n):
        ready = os.path.join(tmp, "sim-ready-%d" % n)
        sim = procs.start(
            "qz3-sim",
            [sim_path, "--socket", os.path.join(devices, "orbel-%d.sock" % n),
             "--ready-file", ready, "--serial", "QZ3A2412000%d" % n],
            env=env,
        )
        wait_for("qz3-sim", lambda: os.path.exists(ready) or sim.poll() is not None)
        if sim.poll() is not None:
            raise Failure("qz3-sim ended with status %d" % sim.returncode)
        return sim

    def ctl(*args):
        done = subprocess.run(["qz3ctl", *args], env=env, capture_output=True, text=True,
                              timeout=DEADLINE_S)
        if done.returncode != 0:
            raise Failure("qz3ctl %s: status %d: %s" % (" ".join(args), done.returncode,
                                                         done.stderr))
        return done.stdout

    sim = plug(1)
    procs.start("qz3-panel", [panel_path], env=dict(env, QT_QPA_PLATFORM="offscreen"))
    bus = Panel(address)
    wait_for("the panel's device", lambda: bus.get("Connected"))
    ctl("set", "micVol=2")

    # sway, headless, drawing in software; no input devices, no X server.
    sway_log = open(os.path.join(tmp, "sway.log"), "w")
    write(os.path.join(tmp, "sway.conf"), "xwayland disable\ndefault_border none\n")
    sway = procs.start(
        "sway",
        ["sway", "--config", os.path.join(tmp, "sway.conf")],
        env=dict(env, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                 WLR_RENDERER="pixman"),
        stdout=sway_log, stderr=subprocess.STDOUT,
    )

    def sway_ready():
        if sway.poll() is not None:
            raise Failure("sway ended with status %d" % sway.returncode)
        displays = [p for p in glob.glob(os.path.join(runtime, "wayland-*"))
                    if not p.endswith(".lock")]
        ipc = glob.glob(os.path.join(runtime, "sway-ipc.*.sock"))
        return displays and ipc and (os.path.basename(displays[0]), ipc[0])

    display, ipc = wait_for("sway's display", sway_ready)
    env.update(WAYLAND_DISPLAY=display, SWAYSOCK=ipc)

    def output():
        done = subprocess.run(["swaymsg", "-t", "get_outputs", "--raw"], env=env,
                              capture_output=True, text=True, timeout=DEADLINE_S)
        outputs = json.loads(done.stdout) if done.returncode == 0 else []
        return outputs and outputs[0]

    width = wait_for("sway's output", output)["rect"]["width"]

    # The bar: the shipped module included as it stands, the shipped style appended to a plain
    # black bar's style, as a user pastes them.
    shipped_config = os.path.join(integrations, "waybar", "config.jsonc")
    with open(os.path.join(integrations, "waybar", "style.css"), encoding="utf-8") as f:
        shipped_style = f.read()
    colours = class_colours(shipped_style)
    for name in ("connected", "disconnected"):
        if name not in colours:
            raise Failure("the shipped style gives the class %s no colour" % name)
    if len(set(colours.values())) != len(colours) or BACKGROUND in colours.values():
        raise Failure("the shipped style's classes share colours: %r" % colours)
    bar_dir = os.path.join(tmp, "waybar")
    write(
        os.path.join(bar_dir, "config"),
        json.dumps({
            "include": [shipped_config],
            "layer": "top", "position": "top", "height": BAR_HEIGHT,
            "modules-left": [MODULE], "modules-center": [], "modules-right": [],
        }),
    )
    write(
        os.path.join(bar_dir, "style.css"),
        "* { font-family: monospace; font-size: 20px; font-weight: bold; border: none;"
        " border-radius: 0; min-height: 0; }\n"
        "window#waybar { background: #000000; }\n" + shipped_style,
    )
    waybar_log = open(os.path.join(tmp, "waybar.log"), "w")
    waybar = procs.start(
        "waybar",
        ["waybar", "--config", os.path.join(bar_dir, "config"),
         "--style", os.path.join(bar_dir, "style.css")],
        env=env, stdout=waybar_log, stderr=subprocess.STDOUT,
    )

    def grab(path=None):
        if waybar.poll() is not None:
            raise Failure("waybar ended with status %d" % waybar.returncode)
        geometry = "0,0 %dx%d" % (width, BAR_HEIGHT)
        if path:
            subprocess.run(["grim", "-g", geometry, path], env=env, check=True,
                           timeout=DEADLINE_S)
            return None
        done = subprocess.run(["grim", "-t", "ppm", "-g", geometry, "-"], env=env,
                              capture_output=True, timeout=DEADLINE_S)
        if done.returncode != 0:
            raise Failure("grim: %s" % done.stderr.decode(errors="replace"))
        return Shot(done.stdout)

    def shows(name, then=None, gone=()):
        """The bar once it shows the class's colour and none of the classes `gone`. (The
        module's sign is a colour emoji, whatever the class: its greys are no class's text.)"""
        def check():
            shot = grab()
            if (shot.count(colours[name]) >= SHOWN
                    and all(shot.count(colours[c]) < SHOWN for c in gone)
                    and (then is None or then(shot))):
                return shot
            return None
        return wait_for("the bar to show the class " + name, check)

    def modules():
        """The module's qz3ctl processes: the ones running the built program, or the full
        program it hands the monitor to (same process)."""
        programs = {os.path.realpath(qz3ctl),
                    os.path.realpath(os.path.join(os.path.dirname(qz3ctl), "qz3ctl-full"))}
        found = []
        for exe in glob.glob("/proc/[0-9]*/exe"):
            try:
                if os.path.realpath(exe) in programs:
                    found.append(int(exe.split("/")[2]))
            except OSError:
                pass  # ended meanwhile, or not ours to read
        return found

    # The module's first line: connected, micVol 2.
    first = shows("connected")
    running = modules()
    if not running:
        raise Failure("the bar shows the module, but no qz3ctl of it runs")
    if shot:
        left, right = first.drawn()
        grim_shot = os.path.join(tmp, "shot.png")
        grab(grim_shot)
        # The module with a margin, as the bar shows it.
        crop = "%d,0 %dx%d" % (max(0, left - 12), min(width, right - left + 25), BAR_HEIGHT)
        subprocess.run(["grim", "-g", crop, shot], env=env, check=True, timeout=DEADLINE_S)
        print("saved " + shot)

    # Another program changes micVol: the text changes; set back, it is drawn as before.
    ctl("set", "micVol=9")
    shows("connected", lambda s: s.pixels != first.pixels)
    ctl("set", "micVol=2")
    shows("connected", lambda s: s.pixels == first.pixels)

    # Unplugged: the module says so, and keeps running.
    procs.stop(sim)
    wait_for("the panel to lose the device", lambda: bus.get("Connected") is False)
    shows("disconnected", gone=["connected"])
    if not set(running) <= set(modules()):
        raise Failure("the module ended when the device went")
    # The next device: followed by the same module.
    plug(2)
    wait_for("the panel's next device", lambda: bus.get("Connected"))
    shows("connected")
    if not set(running) <= set(modules()):
        raise Failure("the module did not follow the next device")

    # sway ends: waybar loses its display, and the module its output.
    procs.stop(sway)
    try:
        waybar.wait(DEADLINE_S)
    except subprocess.TimeoutExpired:
        raise Failure("waybar did not end with sway") from None
    try:
        wait_for("the module to end with the bar", lambda: not modules())
    except Failure:
        raise Failure("qz3ctl left running once sway had ended: %r" % modules()) from None
    print("waybar showed the module; the module ended with the bar")


def versions():
    found = []
    for package in ("sway", "waybar", "grim"):
        done = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                              capture_output=True, text=True)
        found.append("%s %s" % (package, done.stdout or "(version unknown)"))
    return ", ".join(found)


def run_scene(args, shot):
    """The scene in this process: the caller is not root."""
    qz3ctl, panel_path, sim_path, integrations = args
    print(versions())
    procs = Processes()
    tmp = os.environ.get("QZ3_WAYBAR_TMP") or tempfile.mkdtemp(prefix="qz3-waybar-")
    try:
        scene(qz3ctl, panel_path, sim_path, integrations, tmp, procs, shot)
    except (Failure, subprocess.SubprocessError) as failure:
        print("FAILED: %s" % failure)
        for name in ("sway.log", "waybar.log"):
            path = os.path.join(tmp, name)
            if os.path.exists(path):
                print("---- " + name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    print(f.read()[-4000:])
        return 1
    finally:
        procs.stop_all()
        if "QZ3_WAYBAR_TMP" not in os.environ:
            shutil.rmtree(tmp, ignore_errors=True)
    print("PASSED")
    return 0


def stage(folder, args, uid, gid):
    """Copies the programs (qz3ctl with the full program it hands commands to), the shipped pieces
    and the test scripts into folder, owned by uid:gid, and returns the test and the copies' paths."""
    qz3ctl, panel_path, sim_path, integrations = args
    programs = [qz3ctl, panel_path, sim_path]
    full = os.path.join(os.path.dirname(qz3ctl), "qz3ctl-full")
    if os.path.exists(full):
        programs.append(full)
    os.makedirs(os.path.join(folder, "bin"))
    copies = {}
    for program in programs:
        copies[program] = shutil.copy2(program, os.path.join(folder, "bin"))
    shutil.copytree(integrations, os.path.join(folder, "integrations"))
    scripts = os.path.join(folder, "tests")
    os.mkdir(scripts)
    here = os.path.dirname(os.path.abspath(__file__))
    for script in glob.glob(os.path.join(here, "*.py")):
        shutil.copy2(script, scripts)
    for root, dirs, files in os.walk(folder):
        for name in [root] + [os.path.join(root, n) for n in dirs + files]:
            os.chown(name, uid, gid)
    staged = [copies[qz3ctl], copies[panel_path], copies[sim_path],
              os.path.join(folder, "integrations")]
    return os.path.join(scripts, os.path.basename(__file__)), staged


def main():
    args = sys.argv[1:]
    if args and args[0] in ("-h", "--help"):
        print(__doc__)
        return 0
    shot = None
    if len(args) >= 2 and args[0] == "--shot":
        shot = os.path.abspath(args[1])
        args = args[2:]
    if len(args) != 4:
        print(__doc__)
        return 2
    missing = [tool for tool in ("sway", "waybar", "grim", "swaymsg") if not shutil.which(tool)]
    if missing:
        print("SKIPPED: %s not installed (scripts/install-deps.sh)" % ", ".join(missing))
        return SKIP
    if Gio is None:
        print("FAILED: python3-gi is needed (scripts/install-deps.sh)")
        return 1
    if shutil.which("dbus-daemon") is None:
        print("FAILED: dbus-daemon is needed (scripts/install-deps.sh)")
        return 1
    args = [os.path.abspath(a) for a in args]
    if os.geteuid() != 0:
        return run_scene(args, shot)

    # As root: the same scene as nobody, in a folder nobody owns; a picture asked for is
    # written there first, then copied out.
    user = pwd.getpwnam("nobody")
    group = grp.getgrnam("nogroup")
    with tempfile.TemporaryDirectory(prefix="qz3-waybar-") as tmp:
        os.chown(tmp, user.pw_uid, group.gr_gid)
        inner_shot = os.path.join(tmp, "module.png") if shot else None
        script, args = stage(os.path.join(tmp, "stage"), args, user.pw_uid, group.gr_gid)
        argv = ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % group.gr_gid,
                "--clear-groups", sys.executable, script]
        argv += ["--shot", inner_shot] if inner_shot else []
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8",
               "QZ3_WAYBAR_TMP": os.path.join(tmp, "scene")}
        os.mkdir(env["QZ3_WAYBAR_TMP"])
        os.chown(env["QZ3_WAYBAR_TMP"], user.pw_uid, group.gr_gid)
        inner = subprocess.Popen(argv + args, env=env, start_new_session=True)
        try:
            status = inner.wait(8 * DEADLINE_S)  # within ctest's TIMEOUT
        except subprocess.TimeoutExpired:
            print("FAILED: the scene did not end")
            status = 1
        finally:
            # Whatever the scene left in its own process group.
            try:
                os.killpg(inner.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            inner.wait()
        if status == 0 and inner_shot:
            shutil.copyfile(inner_shot, shot)
            print("saved " + shot)
        return status


if __name__ == "__main__":
    sys.exit(main())
