#!/usr/bin/python3
"""Drives a real voltscan or voltstream on the simulated device under Xvfb with the keyboard, and reads its
window through the accessibility tree, as a screen reader would.

usage: e2e.py voltscan|voltstream EXECUTABLE [--stream-ends]
"""
import os
import re
import subprocess
import sys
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


def press(key):
    subprocess.run(["xdotool", "search", "--sync", "--name", "^MainForm$", "windowfocus", "--sync"],
                   check=True, capture_output=True)
    subprocess.run(["xdotool", "key", key], check=True)


def main():
    program, executable = sys.argv[1], sys.argv[2]
    stream_ends = "--stream-ends" in sys.argv
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    if stream_ends:
        here = os.path.dirname(os.path.abspath(__file__))
        env["KALVEX_SIM"] = os.path.join(here, "..", "..", "simulator", "examples", "faults.ini")
    else:
        env.pop("KALVEX_SIM", None)
    process = subprocess.Popen([executable], env=env)
    try:
        app = wait_for(lambda: find_app(os.path.basename(executable)), 20)
        if not check(app is not None, "the window appears in the accessibility tree"):
            return 1
        go = wait_for(lambda: named(app, pyatspi.ROLE_PUSH_BUTTON, "Go"))
        stop = named(app, pyatspi.ROLE_PUSH_BUTTON, "Stop")
        check(go is not None and stop is not None, "Go and Stop are found by name")
        check(enabled(go) and not enabled(stop), "idle: Go enabled, Stop disabled")
        rows = row_texts(app)
        check(rows == ["Ch %d" % c for c in range(64)], "idle: 64 rows, Ch 0 to Ch 63")
        if program == "voltstream":
            check(status_text(app) == "", "idle: the status is empty")

        press("Return")
        check(wait_for(lambda: enabled(stop) and not enabled(go)), "after Enter: Stop enabled, Go disabled")
        pattern = r"Ch \d+: -?\d+\.\d{4} V" if program == "voltscan" else r"Ch \d+: -?\d+\.\d{3}"
        live = wait_for(lambda: (lambda r: r if all(re.fullmatch(pattern, t) for t in r) else None)(row_texts(app)))
        check(live is not None and len(live) == 64, "rows show voltages")
        if program == "voltscan":
            check(live is not None and "Ch 4: 7.5000 V" in live, "channel 4 reads its constant 7.5 V")
        else:
            check(wait_for(lambda: status_text(app) == "Acquiring...") is not None, "status: Acquiring...")
        later = wait_for(lambda: (lambda r: r if r != live and len(r) == 64 else None)(row_texts(app)), 5)
        check(later is not None, "rows keep changing while running")

        if stream_ends:
            check(wait_for(lambda: status_text(app) == "Stream ended...", 10) is not None,
                  "the stream ends by itself: Stream ended...")
        press("Escape")
        check(wait_for(lambda: enabled(go) and not enabled(stop)), "after Escape: Go enabled, Stop disabled")
        if program == "voltstream":
            expected = "Acquisition ended with I/O error 23." if stream_ends else "Acquisition complete."
            check(wait_for(lambda: status_text(app) == expected) is not None, "status: " + expected)
        settled = row_texts(app)
        time.sleep(0.3)
        check(row_texts(app) == settled, "rows hold their last values after Stop")
    finally:
        process.terminate()
        process.wait(10)
    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


def status_text(app):
    for node in descendants(app):
        if node.getRole() == pyatspi.ROLE_LABEL and node.description == "Status":
            return node.name
    return None


if __name__ == "__main__":
    sys.exit(main())
