#!/usr/bin/python3
"""A real program at three times the size (QT_SCALE_FACTOR=3) on a 1024 x 768 screen: its window opens wholly
on the screen, shrunk to fit, rather than partly off it; a screenshot shows its edges on the screen.

usage: scale.py voltscan|voltstream EXECUTABLE
"""
import os
import subprocess
import sys
import tempfile

from atspi import check, find_app, summary, wait_for


def geometry(window_id):
    """x, y, width, height of an X window, from xdotool."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window_id], capture_output=True, text=True,
                         check=True).stdout
    values = dict(line.split("=") for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def main():
    executable = sys.argv[2]
    env = dict(os.environ, KALVEX_SIM="", QT_SCALE_FACTOR="3")
    process = subprocess.Popen([executable], env=env)
    try:
        found = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^MainForm"],
                                                capture_output=True, text=True).stdout.split(), 20)
        if not check(found, "the window is shown"):
            return summary()
        screen = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True,
                                check=True).stdout.split()
        screen_width, screen_height = int(screen[0]), int(screen[1])
        x, y, width, height = geometry(found[0])
        check(x >= 0 and y >= 0 and x + width <= screen_width and y + height <= screen_height,
              "the whole window is on the %dx%d screen: %dx%d at %d,%d" % (screen_width, screen_height, width,
                                                                           height, x, y))
        with tempfile.TemporaryDirectory() as folder:
            shot = os.path.join(folder, "scale3.png")
            subprocess.run(["import", "-window", "root", shot], check=True)
            # The window's corners are painted on the screen: not the black of an empty root window.
            corners = []
            for cx, cy in ((x + 2, y + 2), (x + width - 3, y + height - 3)):
                pixel = subprocess.run(["convert", shot, "-format", "%%[pixel:p{%d,%d}]" % (cx, cy), "info:"],
                                       capture_output=True, text=True, check=True).stdout
                corners.append(pixel)
            check(all("(0,0,0)" not in c and "black" not in c for c in corners),
                  "the screenshot shows the window's corners: %s" % corners)
    finally:
        process.terminate()
        process.wait(10)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
