#!/usr/bin/python3
"""SIGINT, SIGTERM and SIGHUP close a real voltstream window mid-stream as its close box does: the stream is
ended, the recording completed with every scan up to the signal, and the program exits with status 0.

usage: signals.py voltstream EXECUTABLE
"""
import csv
import os
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi

from atspi import check, enabled, find_app, named, press, summary, wait_for


def main():
    executable = sys.argv[2]
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        name = signal.Signals(sig).name
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "run.csv")
            env = dict(os.environ, KALVEX_SIM="", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
            process = subprocess.Popen([executable, "--record", path], env=env)
            try:
                app = wait_for(lambda: find_app(os.path.basename(executable)), 20)
                stop = app and wait_for(lambda: named(app, pyatspi.ROLE_PUSH_BUTTON, "Stop"))
                if not check(stop is not None, name + ": the window appears, recording armed"):
                    continue
                press("Return", "^MainForm")
                check(wait_for(lambda: enabled(stop)) is not None, name + ": Go starts the stream")
                time.sleep(1.0)
                process.send_signal(sig)
                try:
                    status = process.wait(20)
                except subprocess.TimeoutExpired:
                    status = None
                check(status == 0, "%s: the program ends with status 0 (%s)" % (name, status))
                with open(path, newline="") as f:
                    lines = f.read().splitlines()
                rows = list(csv.reader(line for line in lines if not line.startswith("#")))[1:]
                times = [float(row[0]) for row in rows]
                check(len(rows) > 100 and times == [s / 1000 for s in range(len(rows))],
                      "%s: the file holds every scan up to the signal (%d)" % (name, len(rows)))
                check(lines[-1] == "# ending: signal " + name, "%s: the file says how the run ended" % name)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
