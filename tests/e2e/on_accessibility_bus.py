#!/usr/bin/env python3
"""Runs a test program (the arguments) on the X server and in the D-Bus session that run-e2e.sh made, on the
xcb platform with the accessibility bus up, so that Qt's accessibility turns active as under a screen reader.
Qt watches for the bus but does not start it; a client asking for its address does.

usage: E2E_SCRIPT=on_accessibility_bus.py run-e2e.sh PROGRAM [ARGUMENTS...]
"""
import os
import subprocess
import sys


def main():
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                    "org.a11y.Bus.GetAddress"], check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    return subprocess.run(sys.argv[1:], env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
