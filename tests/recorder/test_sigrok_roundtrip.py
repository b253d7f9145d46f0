#!/usr/bin/env python3
"""Sigrok sessions written by csv_sr_writer_tool, read back with sigrok-cli and with Python's zipfile.

sigrok-cli shows the channels, the rate and the samples to six significant digits; zipfile gives the
float32 samples exactly. sigrok-cli 0.7.2's CSV output reads a session with several channels only while
each channel fits in one chunk (it crashes on more, sigrok's own sessions included), and each flush ends a
chunk: sessions of several channels over several chunks are checked through --show and zipfile alone.

Usage: test_sigrok_roundtrip.py WRITER_TOOL [unittest options]
"""

import configparser
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

TOOL = None


def float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def run_tool(path, *options):
    result = subprocess.run([TOOL, "sr", "counts", path, *map(str, options)], capture_output=True, text=True,
                            check=True)
    return result.stdout.splitlines()


def sigrok_cli(*arguments):
    return subprocess.run(["sigrok-cli", *arguments], capture_output=True, text=True, check=True).stdout


class SigrokRoundTrip(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.path = os.path.join(self.folder.name, "run.sr")

    def expected_volts(self, channel, scan, dropped):
        if scan in dropped:
            return math.nan
        return float32(((channel << 10) | (scan % 1024)) * (20.0 / 65536) - 10.0)

    def check_session(self, channels, rate, rate_text, samples, dropped, sigrok_csv, ending="stop", first=0):
        """Checks the session at self.path: `samples` per channel from scan `first`, NaN at the scans in
        `dropped`, which the `first` scans before the recording's start are not among."""
        self.assertEqual(os.listdir(self.folder.name), ["run.sr"], "nothing else is left")

        shown = sigrok_cli("-i", self.path, "--show")
        self.assertIn(f"Samplerate: {rate}\n", shown)
        self.assertIn(f"Channels: {channels}\n", shown)
        self.assertEqual(re.findall(r"^- (\S+): analog$", shown, re.M), [f"ch{k}" for k in range(channels)])
        self.assertIn(f"Analog sample count: {samples}\n", shown)

        with zipfile.ZipFile(self.path) as session:
            names = session.namelist()
            chunks = sorted({int(name.split("-")[3]) for name in names if name.startswith("analog-")})
            self.assertEqual(chunks, list(range(1, len(chunks) + 1)))
            self.assertEqual(names, ["version", "metadata", "voltview-metadata"] +
                             [f"analog-1-{k + 1}-{c}" for c in chunks for k in range(channels)])
            self.assertEqual(session.read("version"), b"2")
            self.assertEqual(session.read("metadata").decode(),
                             "[global]\nsigrok version=0.5.2\n\n[device 1]\n"
                             f"samplerate={rate_text}\ntotal analog={channels}\n" +
                             "".join(f"analog{k + 1}=ch{k}\n" for k in range(channels)))
            self.assertIsNone(session.testzip())
            for info in session.infolist():
                self.assertEqual(info.compress_type, zipfile.ZIP_STORED, info.filename)
            for k in range(channels):
                data = b"".join(session.read(f"analog-1-{k + 1}-{c}") for c in chunks)
                values = struct.unpack(f"<{len(data) // 4}f", data)
                self.assertEqual(len(values), samples, f"ch{k}")
                for scan, value in enumerate(values, start=first):
                    expected = self.expected_volts(k, scan, dropped)
                    if math.isnan(expected):
                        self.assertTrue(math.isnan(value), f"ch{k} scan {scan}: {value}")
                    else:
                        self.assertEqual(value, expected, f"ch{k} scan {scan}")
            description = configparser.RawConfigParser()
            description.optionxform = str
            description.read_string(session.read("voltview-metadata").decode())
            self.assertEqual(description["recording"]["range"], "±10 Volts")
            self.assertEqual(float(description["recording"]["scan_rate_hz"]), rate)
            self.assertEqual(description["recording"]["calibration"], "factory table of 2026")
            self.assertEqual(len(description["recording"]), 16)
            self.assertEqual(description["recording"]["first_scan"], str(first))
            self.assertEqual(dict(description["ending"]), {
                "scans_written": str(samples - len(dropped)),
                "scans_dropped": str(len(dropped) + first), "ending": ending})

        if not sigrok_csv:
            return
        rows = []
        for line in sigrok_cli("-i", self.path, "-O", "csv:dedup=false").splitlines():
            # Comments, and the samples of all channels but the last in another form before the table.
            if not line.startswith(";") and not re.match(r"ch\d+: ", line):
                rows.append(line.split(","))
        self.assertEqual(rows[0], ["V DC"] * channels)
        self.assertEqual(len(rows) - 1, samples)
        for scan, row in enumerate(rows[1:], start=first):
            for k, text in enumerate(row):
                expected = self.expected_volts(k, scan, dropped)
                if math.isnan(expected):
                    self.assertEqual(text, "nan", f"ch{k} scan {scan}")
                else:
                    self.assertTrue(math.isclose(float(text), expected, rel_tol=6e-6, abs_tol=1e-30),
                                    f"ch{k} scan {scan}: {text} for {expected}")

    def test_every_sample_in_order_with_dropped_scans_as_nan(self):
        cases = [
            dict(name="64 channels in one chunk each", channels=64, scans=3000, rate=10000,
                 rate_text="10 kHz", gaps=[(1000, 100)], chunk=None, flush=False, sigrok_csv=True),
            dict(name="64 channels, a chunk each flush", channels=64, scans=3000, rate=10000,
                 rate_text="10 kHz", gaps=[(1000, 100)], chunk=None, flush=True, sigrok_csv=False),
            dict(name="chunks of 1000, the last one partial, armed after scan 2, a gap across a chunk's end",
                 channels=3, scans=2600, rate=12345, rate_text="12345 Hz", gaps=[(0, 2), (990, 30)],
                 chunk=1000, flush=True, sigrok_csv=False),
            dict(name="one channel over chunks, ending on a chunk's end", channels=1, scans=3000,
                 rate=1_000_000, rate_text="1 MHz", gaps=[(1500, 700)], chunk=500, flush=True, sigrok_csv=True),
            dict(name="more entries than the classic end record counts: its ZIP64 form", channels=1,
                 scans=70000, rate=1000, rate_text="1 kHz", gaps=[(5, 1)], chunk=1, flush=True, sigrok_csv=False),
        ]
        for case in cases:
            with self.subTest(case["name"]):
                options = ["--channels", case["channels"], "--scans", case["scans"], "--rate", case["rate"],
                           "--block", 97] + (["--flush-every", 333] if case["flush"] else [])
                options += ["--chunk", case["chunk"]] if case["chunk"] else []
                dropped = set()
                for first, count in case["gaps"]:
                    options += ["--gap", f"{first}:{count}"]
                    dropped.update(range(first, first + count))
                # A recording starts at the first scan it gets: what was dropped before it is no gap.
                start = next(scan for scan in range(case["scans"]) if scan not in dropped)
                dropped -= set(range(start))
                out = run_tool(self.path, *options)
                self.assertEqual([line for line in out if "error" in line], [])
                self.assertEqual(out[-1], f"in file {case['scans'] - start - len(dropped)}")
                self.check_session(case["channels"], case["rate"], case["rate_text"], case["scans"] - start,
                                   dropped, case["sigrok_csv"], first=start)
                os.remove(self.path)

    def test_a_recording_armed_in_the_middle_of_a_run_is_no_larger(self):
        sizes = {}
        for start in (0, 10**6):
            with self.subTest(start=start):
                out = run_tool(self.path, "--channels", 4, "--scans", start + 500, "--rate", 1000,
                               "--block", 100, "--flush-every", 100, *(["--gap", f"0:{start}"] if start else []))
                self.assertEqual(out[-1], "in file 500")
                self.check_session(4, 1000, "1 kHz", 500, set(), sigrok_csv=False, first=start)
                sizes[start] = os.path.getsize(self.path)
                os.remove(self.path)
        self.assertLess(sizes[10**6], sizes[0] + 20, "the start costs no more than its digits")

    def test_a_write_error_keeps_every_whole_scan_written_before_it(self):
        # The limit stops the directory's growth at a flush, beyond the gap it left for entries (8 MiB):
        # the scans of that flush are written whole, and once the limit is lifted finish() names them in
        # the session, which counts the scans it holds: not those the failed write lost, nor the NaN of the gap.
        out = run_tool(self.path, "--channels", 4, "--scans", 3000, "--rate", 1000, "--chunk", 2000,
                       "--block", 100, "--flush-every", 300, "--file-size-limit", 8396000,
                       "--unlimit-before-finish", "--gap", "100:50")
        self.assertEqual(out, ["flushed 350", "flushed 650", "flushed 950",
                               f"error: {self.path}: File too large", "in file 1200"])
        self.check_session(4, 1000, "1 kHz", 1250, set(range(100, 150)), sigrok_csv=False,
                           ending=f"write error: {self.path}: File too large")

    def test_a_finish_that_fails_counts_the_scans_the_session_holds(self):
        # Every scan is still in memory at the finish, whose write fails: the session stays as it was made,
        # without samples, and opens.
        out = run_tool(self.path, "--channels", 4, "--scans", 3000, "--rate", 1000, "--block", 100,
                       "--file-size-limit", 5002)
        self.assertEqual(out, [f"finish error: {self.path}: File too large", "in file 0"])
        with zipfile.ZipFile(self.path) as session:
            self.assertEqual(session.namelist(), ["version", "metadata"])
        self.assertIn("Channels: 4\n", sigrok_cli("-i", self.path, "--show"))


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
