"""qz3-panel for OBS Studio: scenes switch the Orbel's quick presets and presets.

Load it in OBS with Tools -> Scripts -> +. In the script's settings each scene gets a quick
preset (1 to 6, or none) and/or a preset of the panel's list (by name); switching to the scene
selects them on the microphone through the running qz3-panel. Settings -> Hotkeys gains
"qz3-panel: quick preset 1" to 6 and "qz3-panel: pad 1" to 6 (a pad key plays the clip that
pad holds).

It talks to the panel's session service io.github.qz3panel.Panel1 with Gio (Debian's
python3-gi). Calls run one after another on a thread of their own, with a timeout, so OBS never
waits for the panel; they never start the panel either (a scene switch must not open a
window). What goes wrong (no panel, no device, a preset that is gone) is written to the
script log.
"""

import queue
import threading

import obspython as obs

try:
    import gi

    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
except (ImportError, ValueError):  # no python3-gi: the log says so, the script still loads
    Gio = None
    GLib = None

BUS_NAME = "io.github.qz3panel.Panel1"
OBJECT_PATH = "/io/github/qz3panel/Panel1"
INTERFACE = "io.github.qz3panel.Panel1"

# A device write answers once the microphone has acknowledged it; a list answers at once.
WRITE_TIMEOUT_MS = 10000
READ_TIMEOUT_MS = 2000
# How often queued messages reach the script log (from OBS's main thread).
LOG_INTERVAL_MS = 200

SLOTS = 6
# A scene's quick preset is stored as 1 to 6, and 0 for none: what a scene added after the
# settings were made reads.
NO_QUICK_PRESET = 0

_settings = None
_jobs = queue.Queue()
_messages = queue.Queue()
_worker = None
_hotkeys = {}  # hotkey key in the saved settings -> hotkey id


def _quick_key(scene):
    return "quick:" + scene


def _preset_key(scene):
    return "preset:" + scene


# ---------------------------------------------------------------------------------------------
# Talking to the panel: on the worker thread, and from script_properties with a short timeout.


def _remote(error):
    """The D-Bus error name of a failed call; empty when no reply came (no bus, timeout)."""
    return Gio.DBusError.get_remote_error(error) if Gio.DBusError.is_remote_error(error) else ""


def _explain(method, error):
    """A message that says what the user can do about a failed call."""
    remote = _remote(error)
    text = error.message or ""
    prefix = "GDBus.Error:%s: " % remote
    if remote and text.startswith(prefix):
        text = text[len(prefix) :]
    text = text.strip()
    if remote in (
        "org.freedesktop.DBus.Error.ServiceUnknown",
        "org.freedesktop.DBus.Error.NameHasNoOwner",
    ):
        return "qz3-panel is not running: start qz3-panel to switch the microphone from OBS"
    if remote == INTERFACE + ".Error.NoDevice":
        return "no Orbel microphone is connected to qz3-panel (%s failed)" % method
    if remote == INTERFACE + ".Error.Busy":
        return "qz3-panel is writing firmware into the microphone; %s skipped" % method
    if remote == "org.freedesktop.DBus.Error.NoReply" or error.matches(
        Gio.io_error_quark(), Gio.IOErrorEnum.TIMED_OUT
    ):
        return "qz3-panel did not answer %s in time" % method
    if remote == "org.freedesktop.DBus.Error.UnknownMethod":
        return "this qz3-panel has no %s: update qz3-panel" % method
    if remote:
        return "qz3-panel refused %s: %s (%s)" % (method, text, remote)
    return "cannot reach qz3-panel for %s: %s" % (method, text)


class PanelError(Exception):
    """A failed call; `unreachable` when no further call can succeed now (no panel, no device,
    no answer)."""

    def __init__(self, message, unreachable=False):
        super().__init__(message)
        self.unreachable = unreachable


UNREACHABLE = (
    "org.freedesktop.DBus.Error.ServiceUnknown",
    "org.freedesktop.DBus.Error.NameHasNoOwner",
    INTERFACE + ".Error.NoDevice",
    INTERFACE + ".Error.Busy",
)


def _call(method, args, timeout_ms):
    """Calls a method of the panel without starting it; returns the unpacked reply."""
    try:
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        reply = bus.call_sync(
            BUS_NAME,
            OBJECT_PATH,
            INTERFACE,
            method,
            args,
            None,
            Gio.DBusCallFlags.NO_AUTO_START,
            timeout_ms,
            None,
        )
    except GLib.Error as error:
        remote = _remote(error)
        raise PanelError(_explain(method, error), not remote or remote in UNREACHABLE) from None
    return reply.unpack() if reply is not None else ()


def _select_quick_preset(slot):
    _call("SelectQuickPreset", GLib.Variant("(u)", (slot,)), WRITE_TIMEOUT_MS)
    return "quick preset %d selected" % (slot + 1)


def _apply_preset(name):
    (presets,) = _call("ListPresets", None, READ_TIMEOUT_MS)
    for index, (preset_name, _builtin, _record) in enumerate(presets):
        if preset_name == name:
            _call("ApplyPreset", GLib.Variant("(us)", (index, name)), WRITE_TIMEOUT_MS)
            return "preset %s applied" % name
    raise PanelError("qz3-panel has no preset named %s: choose one of its list" % name)


def _switch_scene(scene, slot, name):
    """The quick preset first, so that a preset named beside it has the last word."""
    done = []
    if 0 <= slot < SLOTS:
        try:
            done.append(_select_quick_preset(slot))
        except PanelError as error:
            if error.unreachable or not name:
                raise
            _messages.put((obs.LOG_WARNING, "scene %s: %s" % (scene, error)))
    if name:
        done.append(_apply_preset(name))
    return ", ".join(done)


def _play_pad(slot):
    (pads,) = _call("ListPads", None, READ_TIMEOUT_MS)
    if slot >= len(pads):
        raise PanelError("qz3-panel has no pad %d" % (slot + 1))
    pad_name, clip, caption = pads[slot]
    _call("TryListen", GLib.Variant("(i)", (clip,)), WRITE_TIMEOUT_MS)
    return "pad %d (%s) played clip %d %s" % (slot + 1, pad_name, clip, caption)


def _run_worker():
    while True:
        job = _jobs.get()
        if job is None:
            return
        what, action = job
        try:
            _messages.put((obs.LOG_INFO, "%s: %s" % (what, action())))
        except PanelError as error:
            _messages.put((obs.LOG_WARNING, "%s: %s" % (what, error)))
        except Exception as error:  # never let one call end the thread
            _messages.put((obs.LOG_WARNING, "%s: unexpected failure: %r" % (what, error)))


def _queue(what, action):
    if Gio is None:
        obs.script_log(obs.LOG_WARNING, "python3-gi is not installed: cannot reach qz3-panel")
        return
    _jobs.put((what, action))


def _flush_log():
    while True:
        try:
            level, text = _messages.get_nowait()
        except queue.Empty:
            return
        obs.script_log(level, text)


# ---------------------------------------------------------------------------------------------
# OBS.


def _on_frontend_event(event):
    if event != obs.OBS_FRONTEND_EVENT_SCENE_CHANGED or _settings is None:
        return
    source = obs.obs_frontend_get_current_scene()
    if source is None:
        return
    scene = obs.obs_source_get_name(source)
    obs.obs_source_release(source)
    slot = obs.obs_data_get_int(_settings, _quick_key(scene)) - 1
    name = obs.obs_data_get_string(_settings, _preset_key(scene)).strip()
    if 0 <= slot < SLOTS or name:
        _queue("scene %s" % scene, lambda: _switch_scene(scene, slot, name))


def _hotkey(what, action):
    def pressed(is_pressed):
        if is_pressed:
            _queue(what, action)

    return pressed


def _panel_lists():
    """The quick preset and preset names for the settings; empty when the panel is away."""
    if Gio is None:
        return [], []
    quick, presets = [], []
    try:
        quick = list(_call("ListQuickPresets", None, READ_TIMEOUT_MS)[0])
        presets = [entry[0] for entry in _call("ListPresets", None, READ_TIMEOUT_MS)[0]]
    except PanelError:
        pass
    return quick, presets


def script_description():
    return (
        "<b>qz3-panel</b><br>Switches the Orbel microphone's quick preset and preset with the "
        "scene, through the running qz3-panel. Hotkeys for the six quick presets and the six "
        "pads are in Settings → Hotkeys. Messages go to the script log."
    )


def script_properties():
    props = obs.obs_properties_create()
    quick_names, preset_names = _panel_lists()
    if not preset_names:
        obs.obs_properties_add_text(
            props,
            "panel_note",
            "qz3-panel is not running: the lists show slots only. Type a preset's name as the "
            "panel lists it.",
            obs.OBS_TEXT_INFO,
        )
    for scene in obs.obs_frontend_get_scene_names() or []:
        quick = obs.obs_properties_add_list(
            props,
            _quick_key(scene),
            "%s: quick preset" % scene,
            obs.OBS_COMBO_TYPE_LIST,
            obs.OBS_COMBO_FORMAT_INT,
        )
        obs.obs_property_list_add_int(quick, "(none)", NO_QUICK_PRESET)
        for slot in range(SLOTS):
            label = "%d" % (slot + 1)
            if slot < len(quick_names) and quick_names[slot]:
                label += " " + quick_names[slot]
            obs.obs_property_list_add_int(quick, label, slot + 1)
        preset = obs.obs_properties_add_list(
            props,
            _preset_key(scene),
            "%s: preset" % scene,
            obs.OBS_COMBO_TYPE_EDITABLE,
            obs.OBS_COMBO_FORMAT_STRING,
        )
        obs.obs_property_list_add_string(preset, "", "")
        for name in preset_names:
            obs.obs_property_list_add_string(preset, name, name)
    return props


def script_update(settings):
    global _settings
    _settings = settings


def script_load(settings):
    global _settings, _worker
    _settings = settings
    if Gio is None:
        obs.script_log(
            obs.LOG_WARNING, "python3-gi is not installed: qz3-panel cannot be reached from OBS"
        )
    _worker = threading.Thread(target=_run_worker, name="qz3-panel", daemon=True)
    _worker.start()
    obs.timer_add(_flush_log, LOG_INTERVAL_MS)
    obs.obs_frontend_add_event_callback(_on_frontend_event)
    actions = []
    for slot in range(SLOTS):
        actions.append(
            (
                "qz3_panel_quick_preset_%d" % (slot + 1),
                "qz3-panel: quick preset %d" % (slot + 1),
                _hotkey(
                    "hotkey quick preset %d" % (slot + 1), lambda s=slot: _select_quick_preset(s)
                ),
            )
        )
    for slot in range(SLOTS):
        actions.append(
            (
                "qz3_panel_pad_%d" % (slot + 1),
                "qz3-panel: pad %d" % (slot + 1),
                _hotkey("hotkey pad %d" % (slot + 1), lambda s=slot: _play_pad(s)),
            )
        )
    for key, description, callback in actions:
        hotkey = obs.obs_hotkey_register_frontend(key, description, callback)
        saved = obs.obs_data_get_array(settings, key)
        obs.obs_hotkey_load(hotkey, saved)
        obs.obs_data_array_release(saved)
        _hotkeys[key] = hotkey


def script_save(settings):
    for key, hotkey in _hotkeys.items():
        saved = obs.obs_hotkey_save(hotkey)
        obs.obs_data_set_array(settings, key, saved)
        obs.obs_data_array_release(saved)


def script_unload():
    global _worker
    obs.timer_remove(_flush_log)
    obs.obs_frontend_remove_event_callback(_on_frontend_event)
    # OBS unregisters the script's hotkeys itself.
    _hotkeys.clear()
    if _worker is not None:
        _jobs.put(None)
        # A call in flight ends by its own timeout; the thread is a daemon, so OBS does not wait.
        _worker.join(0.5)
        _worker = None
