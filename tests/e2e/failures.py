#!/usr/bin/python3
"""A real program on a simulated device whose OPERATION always fails with STATUS: the failure is shown in a
message box, at start-up and at Go, and nothing is left running; read through the accessibility tree and
driven by the keyboard.

usage: failures.py voltscan|voltstream EXECUTABLE OPERATION STATUS
"""
import os
import sys
import tempfile
import time

import pyatspi

from atspi import check, descendants, enabled, named, press, row_texts, run_program, status_text, wait_for


def alert(app, caption):
    return next((n for n in descendants(app)
                 if n.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG) and n.name == caption), None)


def texts(node):
    return [n.name for n in descendants(node) if n.getRole() == pyatspi.ROLE_LABEL]


def expect_box(app, operation, status, when):
    caption = operation + " Error"
    box = wait_for(lambda: alert(app, caption))
    if not check(box is not None, "%s: a message box with the caption %s" % (when, caption)):
        return
    message = "Error %s from %s." % (status, operation)
    check(message in texts(box), "%s: the box says %s (got %s)" % (when, message, texts(box)))
    press("Return", "^%s$" % caption)
    check(wait_for(lambda: alert(app, caption) is None) is not None, "%s: Enter closes the box" % when)


def scenario(program, operation, status, app):
    at_start = operation == "ADC_SetConfig" or (program == "voltscan" and operation == "CTR_StartOutputFreq")
    at_go = operation == "ADC_SetConfig" or (program == "voltstream" and operation == "CTR_StartOutputFreq")
    if at_start:
        expect_box(app, operation, status, "start-up")
    go = wait_for(lambda: named(app, pyatspi.ROLE_PUSH_BUTTON, "Go"))
    stop = named(app, pyatspi.ROLE_PUSH_BUTTON, "Stop")
    check(go is not None and enabled(go) and not enabled(stop), "start-up: the window is usable, Go enabled")
    idle = ["Ch %d" % c for c in range(64)]
    check(row_texts(app) == idle, "start-up: 64 rows, Ch 0 to Ch 63")

    press("Return")
    if at_go:
        expect_box(app, operation, status, "Go")
        check(wait_for(lambda: enabled(go) and not enabled(stop)) is not None,
              "after the box: Go enabled, Stop disabled")
        diff = named(app, pyatspi.ROLE_CHECK_BOX, "Differential")
        check(enabled(diff), "after the box: the controls are unlocked")
        time.sleep(0.3)
        check(row_texts(app) == idle, "after the box: the rows are unchanged")
        if program == "voltstream":
            check(status_text(app) == "Error %s from %s." % (status, operation),
                  "after the box: the status says what failed")
    else:
        check(wait_for(lambda: enabled(stop) and not enabled(go)) is not None, "Go: acquiring")
        check(wait_for(lambda: row_texts(app) != idle) is not None, "Go: the rows show voltages")
        press("Escape")
        check(wait_for(lambda: enabled(go) and not enabled(stop)) is not None, "Stop: Go enabled again")


def main():
    program, executable, operation, status = sys.argv[1:5]
    with tempfile.NamedTemporaryFile("w", suffix=".ini", delete=False) as config:
        config.write("[device 0]\nfail.%s = %s\n" % (operation, status))
    try:
        env = dict(os.environ, KALVEX_SIM=config.name)
        return run_program(executable, env, lambda app: scenario(program, operation, status, app))
    finally:
        os.unlink(config.name)


if __name__ == "__main__":
    sys.exit(main())
