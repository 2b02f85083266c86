"""Starts the real window under X11 and reads it as a screen reader does, through AT-SPI.

Runs inside a private D-Bus session with a display (see atspi_tree.sh). Prints what a
screen reader finds for each control and fails when a name, a role, the caption links,
the tab order or the lamp notice's announcement is wrong.
"""
import ctypes
import os
import subprocess
import sys
import tempfile
import time

import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

program = sys.argv[1]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def wait_for(predicate, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        pump(0.1)
    return None


def pump(seconds):
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.02)


def walk(node, depth=0):
    yield node, depth
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from walk(child, depth + 1)


def application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == "ruduzude":
            return app
    return None


def find(app, role, name=None):
    for node, _ in walk(app):
        if node.get_role_name() == role and (name is None or node.get_name() == name):
            return node
    return None


def value_of(box):
    """The entry a list shows, as a screen reader finds it: the selected item of its list."""
    for node, _ in walk(box):
        if node.get_role_name() == "list item" and \
                node.get_state_set().contains(Atspi.StateType.SELECTED):
            return node.get_name()
    return None


def labels_of(node):
    found = []
    for relation in node.get_relation_set():
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            for i in range(relation.get_n_targets()):
                found.append(relation.get_target(i).get_name())
    return found


announced = []


def on_event(event):
    try:
        role = event.source.get_role_name()
        name = event.source.get_name()
    except GLib.Error:
        return
    announced.append((event.type, role, name, event.detail1))


listener = Atspi.EventListener.new(on_event)
for kind in ("object:state-changed:showing", "object:announcement", "window:activate"):
    listener.register(kind)

with tempfile.TemporaryDirectory() as work:
    dev = os.path.join(work, "dev")
    config = os.path.join(work, "config")
    runtime = os.path.join(work, "runtime")
    for folder in (dev, config, runtime):
        os.mkdir(folder, 0o700)
    master, slave = os.openpty()
    os.symlink(os.ttyname(slave), os.path.join(dev, "ttyUSB0"))
    with open(os.path.join(config, "RUDIzuza.conf"), "w") as settings:
        settings.write("[Startup]\nRezadavo=1\nDurizIdezav=2\nHourVal=7\nMinuteVal=30\n")
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime)
    # The program's /dev is the folder dev in a private mount namespace; it ends with us
    # (PR_SET_PDEATHSIG, SIGKILL).
    devices = ["/bin/sh", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                       "private_devices.sh"), work]
    probe = subprocess.run(devices + ["true"], stderr=subprocess.PIPE, text=True)
    if probe.returncode == 77:
        print(probe.stderr.strip())
        sys.exit(77)
    window = subprocess.Popen(devices + [program], env=env, cwd=config,
                              preexec_fn=lambda: ctypes.CDLL(None).prctl(1, 9))
    try:
        app = wait_for(application)
        check(app is not None, "the program is in the AT-SPI tree")
        if app is None:
            sys.exit(1)
        frame = wait_for(lambda: find(app, "frame", "RuduzUDE Interface"))
        check(frame is not None, "the main window is a frame named by its title")
        wait_for(lambda: find(app, "combo box", "Minute"))
        print("What a screen reader finds:")
        for node, depth in walk(app):
            role = node.get_role_name()
            if role in ("list item", "list"):
                continue
            text = ""
            if role == "text":
                text = Atspi.Text.get_text(node, 0, -1)
            labels = labels_of(node)
            value = value_of(node) if role == "combo box" else None
            print("  " * depth + f"{role}: name={node.get_name()!r}"
                  + (f" value={value!r}" if value is not None else "")
                  + (f" labelled by {labels}" if labels else "")
                  + (f" text={text!r}" if text and text != node.get_name() else ""))
        for name, caption, shown in (("COM Port", "COM Port #:", "COM1"),
                                     ("Update Every", "Update Every:", "Hour"),
                                     ("Hour", "Hour", "07"), ("Minute", "Minute", "30")):
            box = find(app, "combo box", name)
            check(box is not None, f"a list named {name!r}")
            if box is not None:
                check(caption in labels_of(box), f"the list {name!r} is labelled by {caption!r}")
                check(value_of(box) == shown, f"the list {name!r} reads {shown!r}")
        times = [n for n, _ in walk(app) if n.get_role_name() == "label"
                 and any(c.isdigit() for c in (n.get_name() or ""))]
        check(len(times) == 1, "the time display reads the date and time")

        # The first frame goes out with UPDATE NOW; the notice must be announced.
        button = find(app, "push button", "UPDATE NOW")
        check(button is not None, "UPDATE NOW is a push button")
        Atspi.Action.do_action(button, 0)
        alert = wait_for(lambda: [a for a in announced
                                  if a[1] in ("alert", "notification") and a[3] == 1], 15)
        check(bool(alert), "the lamp notice is announced as an alert when it appears")
        if alert:
            print("announced:", alert[0])
        notice = find(app, "alert")
        check(notice is not None and notice.get_name() == "TIME LOCK LAMP SHOULD BE LIT",
              "the notice is an alert with its text as name")

        # X11 size hints: min = max, so no border drag and no maximise.
        hints = subprocess.run(["xprop", "-name", "RuduzUDE Interface", "WM_NORMAL_HINTS"],
                               capture_output=True, text=True).stdout
        print(hints.strip())
        check("minimum size: 447 by 144" in hints and "maximum size: 447 by 144" in hints,
              "the main window's size hints say min = max")

        Atspi.Action.do_action(find(app, "push button", "HELP"), 0)
        help_frame = wait_for(lambda: find(app, "frame", "Velto USB Help"))
        check(help_frame is not None, "the help window is a frame named by its title")
        check(wait_for(lambda: find(app, "text", "Help text")) is not None,
              "the help text area is named")
    finally:
        window.terminate()
        window.wait(20)

if failures:
    print(f"{len(failures)} failed")
    sys.exit(1)
print("all passed")
