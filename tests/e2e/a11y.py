#!/usr/bin/python3
"""Reads a real program's windows through the accessibility tree, as a screen reader does, and uses them with
the keyboard alone: the device dialog (several simulated devices), then a whole Go/Stop cycle.

usage: a11y.py voltscan|voltstream EXECUTABLE
"""
import os
import sys
import time

import pyatspi

from atspi import check, descendants, enabled, named, press, row_texts, run_program, status_text, wait_for

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "simulator", "examples")


def focused(app):
    for node in descendants(app):
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            return node
    return None


def focused_control(app):
    """The control that has the focus: an editable combo box's text field stands for its combo box."""
    node = focused(app)
    if node is not None and node.getRole() == pyatspi.ROLE_TEXT and node.parent is not None \
            and node.parent.getRole() == pyatspi.ROLE_COMBO_BOX:
        return node.parent
    return node


def labelled_by(app, role, label):
    for node in descendants(app):
        if node.getRole() != role:
            continue
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and \
                    relation.getTarget(0).name == label:
                return node
    return None


def tab_to(app, target, window, limit=12):
    """Presses Tab until `target` has the focus; returns the controls the focus passed through."""
    passed = []
    for _ in range(limit):
        now = focused_control(app)
        passed.append(now)
        if now is not None and now == target:
            return passed
        press("Tab", window)
        time.sleep(0.15)
    return None


def bars(app):
    return [n for n in descendants(app) if n.getRole() == pyatspi.ROLE_PROGRESS_BAR]


def device_dialog(app):
    dialog = wait_for(lambda: next((n for n in descendants(app)
                                    if n.getRole() == pyatspi.ROLE_DIALOG and n.name == "USB Device Selection"),
                                   None))
    if not check(dialog is not None, "dialog: found by its title"):
        return False
    devices = named(dialog, pyatspi.ROLE_LIST, "Devices")
    go = named(dialog, pyatspi.ROLE_PUSH_BUTTON, "Go")
    redetect = named(dialog, pyatspi.ROLE_PUSH_BUTTON, "Redetect")
    memo = next((n for n in descendants(dialog) if n.name == "Status"), None)
    check(None not in (devices, go, redetect, memo), "dialog: list, Go, Redetect and status found by name")
    rows = [item.name for item in devices]
    check(rows[0] == "0: AI-64 USB, bench 1" and rows[3] == "3: AI-64 USB, rack unit" and
          rows[5] == "5: AI-32 USB (older model) <not for this sample>" and
          rows[7] == "7: <no device at this index>" and len(rows) == 8, "dialog: the eight slot rows read")
    check(memo.queryText().getText(0, -1) == "Select the device you want to work with and click Go.",
          "dialog: the status says what to do")
    window = "^USB Device Selection$"
    check(tab_to(dialog, devices, window) is not None, "dialog: Tab reaches the list")
    for _ in range(3):
        press("Down", window)
        time.sleep(0.1)
    check(wait_for(lambda: devices[3].getState().contains(pyatspi.STATE_SELECTED), 3) is not None,
          "dialog: the arrow keys select slot 3")
    check(tab_to(dialog, go, window) is not None, "dialog: Tab reaches Go")
    press("space", window)
    return True


def main_window(program, app):
    title = "MainForm - simulated device"  # on the simulated library, the window says so
    frame = wait_for(lambda: named(app, pyatspi.ROLE_FILLER, title) or
                     named(app, pyatspi.ROLE_FRAME, title) or named(app, pyatspi.ROLE_WINDOW, title))
    if not check(frame is not None, "main window: shown after the dialog"):
        return
    go = wait_for(lambda: named(app, pyatspi.ROLE_PUSH_BUTTON, "Go"))
    stop = named(app, pyatspi.ROLE_PUSH_BUTTON, "Stop")
    diff = named(app, pyatspi.ROLE_CHECK_BOX, "Differential")
    rng = labelled_by(app, pyatspi.ROLE_COMBO_BOX, "Analog Range")
    cal = labelled_by(app, pyatspi.ROLE_COMBO_BOX, "Calib. File")
    rows_area = next((n for n in descendants(app) if n.name == "Channels"), None)
    check(None not in (go, stop, diff, rng, cal, rows_area),
          "main window: Go, Stop, Differential, the range and calibration boxes (by their labels) and the "
          "channel area found by name")
    check(rng.name == "0 to 10 Volts" and cal.name == ":AUTO:", "main window: the boxes read their values")
    check(row_texts(app) == ["Ch %d" % c for c in range(64)], "main window: every row's text, Ch 0 to Ch 63")
    all_bars = bars(app)
    values = [(b.name, b.queryValue().currentValue, b.queryValue().minimumValue, b.queryValue().maximumValue)
              for b in all_bars]
    check(values == [("Channel %d" % c, float(c), 0.0, 10000.0) for c in range(64)],
          "main window: every bar's name, value and limits")

    window = "^MainForm"
    path = tab_to(app, go, window)
    order = [n.name for n in (path or []) if n is not None]
    check(path is not None, "keyboard: Tab reaches Go")
    wanted = ["Differential", rng.name, cal.name, "Go"]
    check(order[-4:] == wanted, "keyboard: Tab order Differential, range, calibration, Go (got %s)" % order)
    check(tab_to(app, diff, window) is not None, "keyboard: Tab comes round to Differential")
    press("space", window)
    check(wait_for(lambda: diff.getState().contains(pyatspi.STATE_CHECKED), 3) is not None,
          "keyboard: Space checks Differential")
    upper = [b for b in bars(app) if int(b.name.split()[1]) >= 32]
    if program == "voltstream":
        check(wait_for(lambda: not any(b.getState().contains(pyatspi.STATE_SHOWING) for b in upper), 3)
              is not None, "differential: rows 32 to 63 are hidden")
    press("space", window)
    check(wait_for(lambda: not diff.getState().contains(pyatspi.STATE_CHECKED), 3) is not None,
          "keyboard: Space clears Differential")

    press("Return", window)
    check(wait_for(lambda: enabled(stop) and not enabled(go)) is not None, "keyboard: Enter starts acquisition")
    four = next(b for b in bars(app) if b.name == "Channel 4")
    check(wait_for(lambda: four.queryValue().currentValue == 7500.0) is not None,
          "running: the bar of channel 4 stands at its 7.5 V")
    if program == "voltstream":
        check(wait_for(lambda: status_text(app) == "Acquiring...") is not None, "running: the status reads")
    press("Escape", window)
    check(wait_for(lambda: enabled(go) and not enabled(stop)) is not None, "keyboard: Escape stops it")
    if program == "voltstream":
        check(wait_for(lambda: status_text(app) == "Acquisition complete.") is not None,
              "stopped: the status reads")


def main():
    program, executable = sys.argv[1], sys.argv[2]
    env = dict(os.environ, KALVEX_SIM=os.path.join(EXAMPLES, "several-devices.ini"))
    return run_program(executable, env, lambda app: device_dialog(app) and main_window(program, app))

if __name__ == "__main__":
    sys.exit(main())
