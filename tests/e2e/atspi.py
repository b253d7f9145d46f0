"""What the end-to-end scripts share: checks, waiting, and reading a window through the accessibility tree
and driving it with the keyboard, as a screen-reader user would."""
import os
import subprocess
import time

import pyatspi

failures = []
passes = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    (passes if condition else failures).append(what)
    return condition


def wait_for(predicate, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            value = predicate()
            if value:
                return value
        except Exception:  # the tree may be mid-change
            pass
        time.sleep(0.05)
    return None


def find_app(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == name:
            return app
    return None


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def named(app, role, name):
    for node in descendants(app):
        if node.getRole() == role and node.name == name:
            return node
    return None


def enabled(node):
    return node.getState().contains(pyatspi.STATE_SENSITIVE)


def row_texts(app):
    rows = [n.name for n in descendants(app)
            if n.getRole() == pyatspi.ROLE_LABEL and n.name.startswith("Ch ")]
    return rows


def press(key, window="^MainForm"):
    subprocess.run(["xdotool", "search", "--sync", "--name", window, "windowfocus", "--sync"],
                   check=True, capture_output=True)
    subprocess.run(["xdotool", "key", key], check=True)


def status_text(app):
    for node in descendants(app):
        if node.getRole() == pyatspi.ROLE_LABEL and node.description == "Status":
            return node.name
    return None




def run_program(executable, env, body, arguments=()):
    """Starts the program with `env` and `arguments`, finds it in the accessibility tree, runs body(app) and ends it; returns
    the summary's exit status. A program that exits before its window appears is started once more: on a busy
    machine a fresh X server has been seen to refuse the first client."""
    env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    for attempt in range(2):
        process = subprocess.Popen([executable, *arguments], env=env)
        try:
            app = wait_for(lambda: process.poll() is not None or find_app(os.path.basename(executable)), 20)
            if app is True and attempt == 0:
                print("note: %s exited with status %d before its window appeared; starting it again"
                      % (executable, process.returncode), flush=True)
                continue
            if check(app is not None and app is not True, "the program appears in the accessibility tree"):
                body(app)
            break
        finally:
            if process.poll() is None:
                process.terminate()
                process.wait(10)
    return summary()


def summary():
    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0
