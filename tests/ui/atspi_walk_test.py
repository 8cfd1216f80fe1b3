#!/usr/bin/python3
"""The panel as a screen reader finds it: a walk of its window through AT-SPI.

The test starts a private session bus, the accessibility bus on it (at-spi-bus-launcher, which
starts the registry), a virtual display (Xvfb) and the panel on it in English with its built-in
simulated Orbel (--simulate). It then walks everything the panel exposes and checks that:

  - every control (button, check box, radio button, slider, list, edit field, progress bar)
    has a name, and sits in a group named after the frame around it;
  - each slider's value is the number the window shows for it: the device's field (read through
    the panel with qz3ctl get --json) plus the offset the window adds; setting a slider's value
    through AT-SPI moves the device's field the same way;
  - the six buttons of the microphone and the voice effect are radio buttons;
  - the controls the window never shows are not exposed, and nothing exposed lies outside the
    window.

Usage: atspi_walk_test.py PANEL QZ3CTL

Exits 0 when every check holds, 1 on the first failed step (with every failed check listed),
2 on wrong arguments, and 77 (skipped) when a tool it needs is not installed: Xvfb,
dbus-daemon, at-spi2-core's at-spi-bus-launcher or python3-pyatspi (scripts/install-deps.sh).
"""

import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile

# The helpers the integration tests share: processes, waits, a private session bus.
sys.dont_write_bytecode = True  # the import below leaves nothing in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integrations"))
from obs_test import (  # noqa: E402
    DEADLINE_S, Failure, Processes, start_session_bus, wait_for,
)
SKIP = 77
BUS_LAUNCHERS = ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher")

# Each slider by its accessible name: the device field it holds and what the window adds to the
# field's value to show it. The key slider shows a note name; its value is the key's number.
SLIDERS = {
    "Monitor volume": ("monitorVol", 0),
    "Microphone volume": ("micVol", 0),
    "Music volume": ("musicVol", 0),
    "Live volume": ("liveVol", 0),
    "Equaliser 100 Hz": ("eqGain[0]", -24),
    "Equaliser 250 Hz": ("eqGain[1]", -24),
    "Equaliser 500 Hz": ("eqGain[2]", -24),
    "Equaliser 750 Hz": ("eqGain[3]", -24),
    "Equaliser 1 kHz": ("eqGain[4]", -24),
    "Equaliser 1.5 kHz": ("eqGain[5]", -24),
    "Equaliser 2 kHz": ("eqGain[6]", -24),
    "Reverb volume": ("rebvol", 0),
    "Reverb wet level": ("wet", 0),
    "Reverb type": ("type", 0),
    "Reverb delay": ("delay", 0),
    "Reverb high cut": ("hpfCutoff", 0),
    "Reverb low cut": ("lpfCutoff", 0),
    "Key": ("effectTone", 0),
    "Amount": ("toneCent", 0),
    "Pitch": ("effectPitch", -12),
    "Ducking threshold": ("dodgeThreshold", 0),
    "Ducking speed": ("dodgeSpeed", 0),
    "Ducking level": ("dodgeLevel", 0),
    "Auto power off time (minutes)": ("auto_poweroff_time", 0),
    "Reduction": ("denoise_thr", 0),
    "Noise floor": ("noise_ctr", 0),
    "Host effects volume": ("texiaoVol", 0),
}

# The radio buttons, by the group they belong to.
RADIO_GROUPS = {
    "Microphone": ("Auto", "Top", "Front"),
    "Voice effect": ("Off", "Tune", "Voice"),
}

# Captions of controls the window creates but never shows.
NEVER_SHOWN = ("Charge", "CN", "Defaults")


def missing_tools():
    missing = [tool for tool in ("Xvfb", "dbus-daemon") if shutil.which(tool) is None]
    if not any(os.access(path, os.X_OK) for path in BUS_LAUNCHERS):
        missing.append("at-spi-bus-launcher (at-spi2-core)")
    if importlib.util.find_spec("pyatspi") is None:
        missing.append("pyatspi (python3-pyatspi)")
    return missing


def start_session(tmp, procs):
    """A session bus, a display and the accessibility bus; returns the environment for them."""
    address = start_session_bus(procs, tmp)

    read_fd, write_fd = os.pipe()
    procs.start(
        "Xvfb",
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1366x768x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stderr=subprocess.DEVNULL,
    )
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        raise Failure("Xvfb did not start")

    runtime = os.path.join(tmp, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ)
    for name in ("WAYLAND_DISPLAY", "SESSION_MANAGER", "AT_SPI_BUS_ADDRESS", "LC_ALL",
                 "LC_MESSAGES", "LANGUAGE"):
        env.pop(name, None)
    env.update(
        DBUS_SESSION_BUS_ADDRESS=address,
        DISPLAY=":" + number,
        XDG_RUNTIME_DIR=runtime,
        QZ3_RUNTIME_DIR=runtime,
        QZ3_PANEL_HOME=os.path.join(tmp, "panel-home"),
        XDG_CONFIG_HOME=os.path.join(tmp, "config"),
        XDG_CACHE_HOME=os.path.join(tmp, "cache"),
        XDG_DATA_HOME=os.path.join(tmp, "data"),
        HOME=os.path.join(tmp, "home"),
        LANG="en_US.UTF-8",
    )
    for name in ("panel-home", "home"):
        os.makedirs(os.path.join(tmp, name), exist_ok=True)

    launcher = next(path for path in BUS_LAUNCHERS if os.access(path, os.X_OK))
    procs.start("at-spi-bus-launcher", [launcher, "--launch-immediately"], env=env,
                stderr=subprocess.DEVNULL)

    def a11y_bus():
        reply = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
             "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
            env=env, capture_output=True, text=True,
        )
        return reply.returncode == 0 and reply.stdout.strip()

    wait_for("accessibility bus", a11y_bus)
    return env


def device_fields(qz3ctl, env):
    """The device's fields as the panel holds them; None while the panel has no device."""
    out = subprocess.run([qz3ctl, "get", "--json"], env=env, capture_output=True, text=True)
    if out.returncode != 0:
        return None
    return flatten(json.loads(out.stdout))


def flatten(value, prefix=""):
    """{"advanced": {"micVol": 7, "eqGain": [..]}} as {"micVol": 7, "eqGain[0]": ..}, whatever
    the nesting: the names qz3ctl set takes."""
    out = {}
    if isinstance(value, dict):
        for key, item in value.items():
            out.update(flatten(item, key))
    elif isinstance(value, list):
        for i, item in enumerate(value):
            out.update(flatten(item, "%s[%d]" % (prefix, i)))
    else:
        out[prefix] = value
    return out


def walk(pyatspi, node, parent=None):
    """Every object under node (node included) with its parent."""
    yield node, parent
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(pyatspi, child, node)


def run(panel_path, qz3ctl, tmp, procs):
    env = start_session(tmp, procs)
    # pyatspi reaches the accessibility bus through the session bus it finds at import.
    for name in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XDG_RUNTIME_DIR"):
        os.environ[name] = env[name]
    os.environ.pop("AT_SPI_BUS_ADDRESS", None)
    import pyatspi  # noqa: E402 (the bus must be known first)

    panel = procs.start(
        "qz3-panel",
        [panel_path, "--simulate"],
        env=dict(env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"),
        stdout=subprocess.DEVNULL,
    )
    fields = wait_for("device values through the panel", lambda: device_fields(qz3ctl, env))

    def panel_window():
        if panel.poll() is not None:
            raise Failure("qz3-panel ended with status %d" % panel.returncode)
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is None or app.get_process_id() != panel.pid:
                continue
            for j in range(app.childCount):
                window = app.getChildAtIndex(j)
                if window and window.getState().contains(pyatspi.STATE_SHOWING):
                    # Ready once the sliders are there.
                    if any(n.getRole() == pyatspi.ROLE_SLIDER for n, _ in walk(pyatspi, window)):
                        return window
        return None

    window = wait_for("panel window on the accessibility bus", panel_window)
    wx, wy, ww, wh = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if ww <= 0 or wh <= 0:
        raise Failure("the window has no extents: %r" % ((wx, wy, ww, wh),))

    controls = {
        pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
        pyatspi.ROLE_SLIDER, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY,
        pyatspi.ROLE_PROGRESS_BAR, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_SPIN_BUTTON,
    }
    problems = []
    nodes = list(walk(pyatspi, window))
    sliders = {}
    radios = []
    in_combo = set()
    for node, parent in nodes:
        role = node.getRole()
        name = node.name or ""
        described = "%s %r" % (node.getRoleName(), name)
        if role == pyatspi.ROLE_COMBO_BOX:
            # A drop-down's own parts (its edit field and its list) belong to it.
            in_combo.update(id(n) for n, _ in walk(pyatspi, node) if n is not node)
        if role in controls and id(node) not in in_combo:
            if not name.strip():
                problems.append("unnamed %s at %r" % (node.getRoleName(), node.queryComponent()
                                                       .getExtents(pyatspi.DESKTOP_COORDS)))
            elif parent is window or parent is None or not (parent.name or "").strip():
                problems.append("%s is in no named group (%r)" % (described, parent and (parent.getRoleName(), parent.name)))
        if role == pyatspi.ROLE_SLIDER:
            sliders[name] = node
        if role == pyatspi.ROLE_RADIO_BUTTON:
            radios.append((name, parent.name if parent else ""))
        if name in NEVER_SHOWN:
            problems.append("%s is exposed though the window never shows it" % described)
        if node is not window:
            states = node.getState()
            if not states.contains(pyatspi.STATE_VISIBLE) and id(node) not in in_combo:
                problems.append("%s is exposed but not visible" % described)
            x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            if states.contains(pyatspi.STATE_SHOWING) and not (
                x >= wx and y >= wy and x + w <= wx + ww and y + h <= wy + wh
            ):
                problems.append("%s at %r lies outside the window at %r"
                                % (described, (x, y, w, h), (wx, wy, ww, wh)))

    # Sliders: each one the table knows, its value the field plus the window's offset.
    if set(sliders) != set(SLIDERS):
        problems.append("sliders exposed %s, expected %s"
                        % (sorted(sliders), sorted(SLIDERS)))
    for name, (field, offset) in SLIDERS.items():
        node = sliders.get(name)
        if node is None or field not in fields:
            problems.append("no slider %r or no field %r" % (name, field))
            continue
        value = node.queryValue()
        expected = fields[field] + offset
        if value.currentValue != expected:
            problems.append("slider %r says %s, the window shows %d (%s=%d)"
                            % (name, value.currentValue, expected, field, fields[field]))
        if not value.minimumValue <= value.currentValue <= value.maximumValue:
            problems.append("slider %r says %s outside %s..%s" % (
                name, value.currentValue, value.minimumValue, value.maximumValue))

    # The radio buttons, in their groups, and no others.
    expected_radios = sorted((b, g) for g, buttons in RADIO_GROUPS.items() for b in buttons)
    if sorted(radios) != expected_radios:
        problems.append("radio buttons (name, group) %s, expected %s"
                        % (sorted(radios), expected_radios))

    if problems:
        raise Failure("%d problems:\n  %s" % (len(problems), "\n  ".join(problems)))

    # A value set through AT-SPI reaches the device as the window shows it: the monitor volume
    # one step down from the top end, whichever end it stood at.
    monitor = sliders["Monitor volume"].queryValue()
    target = int(monitor.maximumValue) - 1
    if target == fields["monitorVol"]:
        target -= 1
    monitor.currentValue = target
    wait_for("monitorVol=%d on the device after setting the slider to %d" % (target, target),
             lambda: (device_fields(qz3ctl, env) or {}).get("monitorVol") == target)
    if monitor.currentValue != target:
        raise Failure("the monitor slider says %s after being set to %d"
                      % (monitor.currentValue, target))
    print("checked %d exposed objects, %d sliders, %d radio buttons"
          % (len(nodes), len(sliders), len(radios)))


def main():
    if len(sys.argv) == 2 and sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    missing = missing_tools()
    if missing:
        print("SKIPPED: not installed: %s (scripts/install-deps.sh)" % ", ".join(missing))
        return SKIP
    panel_path, qz3ctl = (os.path.abspath(p) for p in sys.argv[1:])
    procs = Processes()
    with tempfile.TemporaryDirectory(prefix="qz3-atspi-") as tmp:
        try:
            run(panel_path, qz3ctl, tmp, procs)
        except Failure as failure:
            print("FAILED: %s" % failure)
            return 1
        finally:
            procs.stop_all()
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
