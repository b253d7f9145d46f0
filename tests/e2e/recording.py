#!/usr/bin/python3
"""A real voltstream on the simulated device's test pattern (each count names its channel and scan), recording
a run started from the channel panel's menu (Ctrl+R) and its file dialog, with the keyboard alone; the file
is read back with Python's csv module: every scan of the run once, in order, every value exact.

usage: recording.py voltstream EXECUTABLE
"""
import csv
import os
import subprocess
import sys
import tempfile

import pyatspi

from atspi import check, descendants, enabled, named, press, run_program, wait_for

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "simulator", "examples")
MAIN = "^MainForm"  # the title names the recording while there is one
TITLE = "MainForm - simulated device"  # on the simulated library, the window says so


def title(app):
    frame = next((n for n in app if n is not None), None)
    return frame.name if frame is not None else None


def typed(text, window):
    subprocess.run(["xdotool", "search", "--sync", "--name", window, "windowfocus", "--sync"], check=True,
                   capture_output=True)
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)


def shown_windows(app):
    """The program's windows that are mapped (a popup menu is one while it shows)."""
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.get_process_id())],
                          capture_output=True, text=True).stdout.split()


def open_menu(app):
    """Ctrl+R, and once the recording menu shows, Down to its first item that can be chosen."""
    before = len(shown_windows(app))
    press("ctrl+r", MAIN)
    check(wait_for(lambda: len(shown_windows(app)) > before) is not None, "Ctrl+R: the recording menu shows")
    press("Down", MAIN)


def recording(folder, app):
    go = wait_for(lambda: named(app, pyatspi.ROLE_PUSH_BUTTON, "Go"))
    stop = named(app, pyatspi.ROLE_PUSH_BUTTON, "Stop")
    check(go is not None and title(app) == TITLE, "idle: the window's title is " + TITLE)

    open_menu(app)
    press("Return", MAIN)
    dialog = wait_for(lambda: next((n for n in descendants(app) if n.getRole() == pyatspi.ROLE_DIALOG
                                    and n.name == "Record to File"), None))
    if not check(dialog is not None, "Record to File...: the file dialog opens"):
        return
    path = os.path.join(folder, "run.csv")
    typed(path, "^Record to File$")
    press("Return", "^Record to File$")
    check(wait_for(lambda: title(app) == TITLE + " - recording each run") is not None,
          "the title says every run is recorded")

    press("Return", MAIN)
    check(wait_for(lambda: enabled(stop) and not enabled(go)) is not None, "Enter: the run starts")
    check(wait_for(lambda: (title(app) or "").startswith(TITLE + " - run.csv: ")) is not None,
          "the title names the file and counts the scans written")
    check(wait_for(lambda: "0 scans written" not in title(app) and "dropped" not in title(app), 5) is not None,
          "scans are written, none dropped (%s)" % title(app))
    press("Escape", MAIN)
    check(wait_for(lambda: enabled(go) and not enabled(stop)) is not None, "Escape: the run stops")

    with open(path, newline="") as f:
        lines = f.read().splitlines()
    metadata = dict(line[2:].split(": ", 1) for line in lines if line.startswith("# ") and ": " in line)
    table = list(csv.reader(line for line in lines if not line.startswith("#")))
    rows = table[1:]
    check(table[0] == ["time_s"] + ["ch%d_V" % c for c in range(64)], "the file: its header")
    check(len(rows) > 100 and metadata.get("scans_written") == str(len(rows)) and
          metadata.get("scans_dropped") == "0" and metadata.get("ending") == "stop",
          "the file: %d scans, all written, none dropped, ended by Stop" % len(rows))
    exact = all(float(row[0]) == s / 1000 and
                [float(v) for v in row[1:]] == [((c << 10) | (s % 1024)) * 10.0 / 65536 for c in range(64)]
                for s, row in enumerate(rows))
    check(exact, "the file: every scan of the run in order, every value exact")
    check(metadata.get("program") == "voltstream" and metadata.get("range") == "0 to 10 Volts",
          "the file: the run's metadata")

    open_menu(app)
    press("Return", MAIN)
    check(wait_for(lambda: title(app) == TITLE) is not None, "Stop Recording: the title is as before")
    check(not os.path.exists(os.path.join(folder, "run-2.csv")), "no file without a run")


def main():
    executable = sys.argv[2]
    env = dict(os.environ, KALVEX_SIM=os.path.join(EXAMPLES, "test-pattern.ini"))
    with tempfile.TemporaryDirectory() as folder:
        return run_program(executable, env, lambda app: recording(folder, app))


if __name__ == "__main__":
    sys.exit(main())
