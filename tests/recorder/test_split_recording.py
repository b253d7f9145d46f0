#!/usr/bin/env python3
"""A headless run recorded in parts, on time and on size, in every format: each part read on its own by
readers this project did not write (the csv module, h5py, zipfile and sigrok-cli), together every scan of
the run exactly once, each with its own metadata and clock pairs; --keep deletes only this run's oldest parts;
a folder short of space warns, refuses or ends the recording cleanly (the write shim's small disk).

usage: test_split_recording.py VOLTSCAN VOLTSTREAM WRITE_SHIM [unittest options]
"""

import configparser
import csv
import datetime
import glob
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

import h5py

VOLTSCAN = VOLTSTREAM = SHIM = None
VOLTS_PER_COUNT = 10.0 / 65536  # 0 to 10 Volts
UTC = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$"


def pattern(channel, scan):
    return (channel << 10) | (scan % 1024)


def float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def utc_ns(text):
    moment = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    return int(moment.timestamp() * 1000) * 1_000_000


class Part:
    """What a reader found in one part: its metadata, the scans it holds (index, channel 0 and 63 counts or
    volts), its gaps and its clock pairs (scan, UTC in ns)."""

    def __init__(self):
        self.metadata, self.scans, self.gaps, self.clocks = {}, [], [], []


def read_csv(path, rate_hz):
    part = Part()
    with open(path, newline="") as f:
        lines = f.read().splitlines()
    body = []
    for line in lines:
        if line.startswith("# clock: "):
            scan, at = re.match(r"# clock: scan (\d+) at (\S+)$", line).groups()
            part.clocks.append((int(scan), utc_ns(at)))
        elif line.startswith("# gap: "):
            part.gaps.append(line)
        elif line.startswith("# "):
            key, _, value = line[2:].partition(": ")
            part.metadata[key] = value
        else:
            body.append(line)
    for row in list(csv.reader(body))[1:]:
        seconds = float(row[0])
        scan = round(seconds * rate_hz) if rate_hz else seconds
        part.scans.append((scan, float(row[1]), float(row[-1])))
    return part


def read_h5(path, rate_hz):
    part = Part()
    with h5py.File(path, "r") as f:
        part.metadata = {k: (v.decode() if isinstance(v, bytes) else v) for k, v in f.attrs.items()}
        data = f["counts"][()] if "counts" in f else f["volts"][()]
        for row, seconds in zip(data, f["time"][()]):
            scan = round(seconds * rate_hz) if rate_hz else float(seconds)
            part.scans.append((scan, row[0], row[-1]))
        part.gaps = [tuple(g) for g in f["gaps"][()]]
        part.clocks = [(int(s), int(t)) for s, t in f["clock"][()]]
    return part


def read_sr(path, rate_hz):
    part = Part()
    shown = subprocess.run(["sigrok-cli", "-i", path, "--show"], capture_output=True, text=True,
                           check=True).stdout
    with zipfile.ZipFile(path) as session:
        described = configparser.RawConfigParser()
        described.optionxform = str
        described.read_string(session.read("voltview-metadata").decode())
        part.metadata = {**described["recording"], **described["ending"]}
        names = session.namelist()
        chunks = len([n for n in names if n.startswith("analog-1-1-")])
        first = [struct.unpack(f"<{len(d) // 4}f", d) for d in
                 [b"".join(session.read(f"analog-1-{c}-{k}") for k in range(1, chunks + 1)) for c in (1, 64)]]
        start = int(part.metadata["first_scan"])
        part.scans = [(start + i, a, b) for i, (a, b) in enumerate(zip(*first))]
        for name in sorted((n for n in names if n.startswith("voltview-clock-")),
                           key=lambda n: int(n.rsplit("-", 1)[1])):
            pair = dict(line.split("=", 1) for line in session.read(name).decode().splitlines())
            part.clocks.append((int(pair["scan"]), int(pair["unix_ns"])))
    count = int(re.search(r"Analog sample count: (\d+)", shown).group(1))
    if count != len(part.scans):
        raise AssertionError(f"{path}: sigrok-cli reads {count} samples, the chunks hold {len(part.scans)}")
    return part


READERS = {"csv": read_csv, "h5": read_h5, "sr": read_sr}


class Split(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.config = self.path("device.ini")
        with open(self.config, "w") as f:
            f.write("[device 0]\nname = AI-64 USB (test pattern)\nsignal = test-pattern\n")

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def env(self, **shim):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env["KALVEX_SIM"] = self.config
        if shim:
            env.update({"LD_PRELOAD": SHIM, "VOLTVIEW_SHIM_DIR": self.folder.name,
                        "ASAN_OPTIONS": env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"})
            env.update({"VOLTVIEW_SHIM_" + k.upper(): str(v) for k, v in shim.items()})
        return env

    def run_program(self, program, *arguments, env=None, timeout=120):
        return subprocess.run([program, "--headless", *map(str, arguments)], env=env or self.env(),
                              capture_output=True, text=True, timeout=timeout)

    def parts(self, name, ext):
        return sorted(glob.glob(self.path(f"{name}-part*.{ext}")))

    def test_parts_hold_every_scan_once_in_every_format(self):
        # (program, format, split options, scans or seconds, the least count of parts)
        cases = [(VOLTSTREAM, ext, trigger, 2500, parts) for ext in ("csv", "h5", "sr")
                 for trigger, parts in ((["--split-every", "1s"], 3), (["--split-size", "300K"], 2))]
        cases += [(VOLTSCAN, ext, ["--split-every", "1s"], 2.5, 3) for ext in ("csv", "h5")]
        for program, ext, trigger, amount, least in cases:
            with self.subTest(program=os.path.basename(program), ext=ext, trigger=trigger):
                name = f"{os.path.basename(program)}-{ext}-{trigger[0][2:]}"
                stream = program == VOLTSTREAM
                extent = ["--scans", amount] if stream else ["--duration", amount, "--interval", 100]
                run = self.run_program(program, *extent, *trigger, "--record", self.path(f"{name}.{ext}"))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertFalse(os.path.exists(self.path(f"{name}.{ext}")), "a run in parts has no file of its name")
                paths = self.parts(name, ext)
                self.assertGreaterEqual(len(paths), least)
                self.assertEqual([os.path.basename(p) for p in paths],
                                 [f"{name}-part{k:06d}.{ext}" for k in range(1, len(paths) + 1)])
                self.assertIn(f"in {len(paths)} parts", run.stderr)
                parts = [READERS[ext](p, 1000.0 if stream else 0) for p in paths]
                scans, clocks = [], []
                for k, part in enumerate(parts, start=1):
                    self.assertEqual(int(part.metadata["part"]), k)
                    self.assertRegex(str(part.metadata["start_utc"]), UTC)
                    self.assertEqual(int(part.metadata["scans_written"]), len(part.scans))
                    self.assertEqual(part.gaps, [], "nothing was dropped")
                    self.assertGreaterEqual(len(part.clocks), 1, "a clock pair at the start of each part")
                    self.assertEqual(str(part.metadata["ending"]),
                                     "continued in the next part" if k < len(parts) else "stop")
                    if stream:
                        self.assertEqual(int(part.metadata["first_scan"]), part.scans[0][0])
                        for scan, first, last in part.scans:
                            expected = [pattern(0, scan), pattern(63, scan)]
                            got = [first, last] if ext == "h5" else [round(v / VOLTS_PER_COUNT) for v in (first, last)]
                            self.assertEqual(got, expected, f"{paths[k - 1]}: scan {scan}")
                        if "every" in trigger[0]:
                            self.assertTrue(all(s // 1000 == k - 1 for s, _, _ in part.scans), f"part {k} on time")
                    else:
                        self.assertTrue(all(int(t) == k - 1 for t, _, _ in part.scans), f"part {k} by seconds")
                    scans += [s for s, _, _ in part.scans]
                    clocks += part.clocks
                if stream:
                    self.assertEqual(scans, list(range(amount)), "every scan once, in order")
                else:
                    self.assertEqual(scans, sorted(scans))
                    self.assertEqual(len(scans), int(re.search(r"(\d+) written", run.stderr).group(1)))
                self.assertEqual(clocks, sorted(clocks), "clock pairs increase")
                self.assertTrue(all(b[1] > a[1] for a, b in zip(clocks, clocks[1:])))

    def test_keep_deletes_only_this_runs_oldest_parts(self):
        foreign = self.path("run-part000009.csv")
        with open(foreign, "w") as f:
            f.write("not this run's\n")
        arguments = ["--scans", 3500, "--split-every", "1s", "--keep", 2, "--record", self.path("run.csv")]
        refused = self.run_program(VOLTSTREAM, *arguments)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertIn("parts of a recording of that name are there already", refused.stderr)
        run = self.run_program(VOLTSTREAM, *arguments, "--force")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("in 4 parts, the newest 2 kept", run.stderr)
        self.assertEqual([os.path.basename(p) for p in self.parts("run", "csv")],
                         ["run-part000003.csv", "run-part000004.csv", "run-part000009.csv"])
        with open(foreign) as f:
            self.assertEqual(f.read(), "not this run's\n")
        kept = [read_csv(self.path(f"run-part00000{k}.csv"), 1000.0) for k in (3, 4)]
        self.assertEqual([s for part in kept for s, _, _ in part.scans], list(range(2000, 3500)))

    def test_a_folder_short_of_space_warns_refuses_or_ends_the_recording_cleanly(self):
        # At 1000 scans/s x 64 a CSV recording takes about a megabyte a second.
        warned = self.run_program(VOLTSTREAM, "--scans", 1500, "--record", self.path("warned.csv"),
                                  env=self.env(free_bytes=1_000_000_000))
        self.assertEqual(warned.returncode, 0, warned.stderr)
        self.assertEqual(len(re.findall(r"disk space: .* left, less than an hour of recording", warned.stderr)), 1,
                         warned.stderr)
        self.assertEqual(len(read_csv(self.path("warned.csv"), 1000.0).scans), 1500)
        os.remove(self.path("warned.csv"))  # the small disk counts what the folder holds

        refused = self.run_program(VOLTSTREAM, "--scans", 1500, "--record", self.path("refused.csv"),
                                   env=self.env(free_bytes=10_000_000))
        self.assertEqual(refused.returncode, 4, refused.stderr)
        self.assertRegex(refused.stderr, f"disk space: {re.escape(self.folder.name)} has [0-9.]+ MB left, "
                                         "less than a minute of recording")
        self.assertFalse(os.path.exists(self.path("refused.csv")))

        ended = self.run_program(VOLTSTREAM, "--duration", 60, "--record", self.path("ended.csv"),
                                 env=self.env(free_bytes=70_000_000))
        self.assertEqual(ended.returncode, 4, ended.stderr)
        message = re.search(r"disk space: .* less than a minute of recording", ended.stderr)
        self.assertIsNotNone(message, ended.stderr)
        part = read_csv(self.path("ended.csv"), 1000.0)
        self.assertEqual(part.metadata["ending"], message.group(0))
        self.assertEqual(int(part.metadata["scans_written"]), len(part.scans))
        self.assertEqual([s for s, _, _ in part.scans], list(range(len(part.scans))))
        self.assertEqual(part.gaps, [])


if __name__ == "__main__":
    VOLTSCAN, VOLTSTREAM, SHIM = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:])
