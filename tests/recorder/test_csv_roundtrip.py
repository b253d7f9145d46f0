#!/usr/bin/env python3
"""CSV recordings written by csv_sr_writer_tool, read back with Python's csv module.

Usage: test_csv_roundtrip.py WRITER_TOOL [unittest options]
"""

import csv
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest

TOOL = None

SPECIAL = [math.nan, math.inf, -math.inf, -0.0, 5e-324, 0.1, 1 / 3, -1e300, 1.7976931348623157e308, 2.5e-8]


def volts_at(channel, scan):
    if scan % 7 == 3:
        return SPECIAL[(channel + scan // 7) % len(SPECIAL)]
    return ((channel << 10) | (scan % 1024)) * 0.001 - 0.5


def run_tool(fmt, kind, path, *options):
    result = subprocess.run([TOOL, fmt, kind, path, *map(str, options)], capture_output=True, text=True,
                            check=True)
    return result.stdout.splitlines()


def plain(value):
    """A plain number's shortest text as the writer gives it: Python's, without the ".0" of a whole one."""
    return repr(value).removesuffix(".0")


def significant_digits(text):
    """The digits of a number's text without sign, point, exponent and the zeros around them."""
    mantissa = re.split("[eE]", text)[0]
    return mantissa.lstrip("-").replace(".", "").strip("0")


class Recording:
    """A CSV recording split into its leading metadata, header, rows and comments between them, and end."""

    def __init__(self, path):
        with open(path, newline="", encoding="utf-8") as f:
            self.text = f.read()
        lines = self.text.split("\n")
        assert lines[-1] == "", "the file ends with a whole line"
        lines.pop()
        self.metadata = {}
        while lines and lines[0].startswith("# "):
            key, value = lines.pop(0)[2:].split(": ", 1)
            self.metadata[key] = value
        self.end = {}
        while lines and lines[-1].startswith("# ") and not lines[-1].startswith("# gap:"):
            key, value = lines.pop()[2:].split(": ", 1)
            self.end[key] = value
        self.end = dict(reversed(self.end.items()))
        if "first_scan" in self.end:  # a recording of no scan says it at its end
            self.metadata["first_scan"] = self.end.pop("first_scan")
        # The csv module knows no comments: the gap lines are taken out here, remembering where they were.
        self.gaps = []
        table = []
        for line in lines:
            if line.startswith("# first_scan: "):
                self.metadata["first_scan"] = line.split(": ", 1)[1]  # it comes with the first scan
            elif line.startswith("#"):
                self.gaps.append((len(table) - 1, line))  # the number of rows before it, header aside
            else:
                table.append(line)
        rows = list(csv.reader(table))
        self.header = rows[0] if rows else None
        self.rows = rows[1:]


class CsvRoundTrip(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def check_number(self, text, expected, where):
        value = float(text)
        if math.isnan(expected):
            self.assertEqual(text, "nan", where)
            return
        self.assertEqual(value, expected, where)
        self.assertEqual(math.copysign(1, value), math.copysign(1, expected), where)
        self.assertEqual(significant_digits(text), significant_digits(repr(expected)),
                         f"{where}: not the shortest text")

    def test_every_scan_and_the_gaps_read_back_exactly(self):
        cases = [
            dict(name="counts, 64 channels", kind="counts", channels=64, scans=3000, rate=10000.0,
                 gaps=[(1000, 100)], unipolar=False, device=-3),
            dict(name="counts, 0 to 10 V in 65535 steps, a fractional rate, gaps at the start and the end",
                 kind="counts", channels=3, scans=900, rate=1000.5, gaps=[(0, 5), (250, 1), (899, 1)],
                 unipolar=True, device=6),
            dict(name="polled volts with NaN and infinities", kind="volts", channels=5, scans=400, rate=2.0,
                 gaps=[(100, 3)], unipolar=False, device=0),
            dict(name="no scans", kind="counts", channels=2, scans=0, rate=100.0, gaps=[], unipolar=False,
                 device=-3),
        ]
        for case in cases:
            with self.subTest(case["name"]):
                path = self.path("run.csv")
                options = ["--channels", case["channels"], "--scans", case["scans"], "--rate", case["rate"],
                           "--device", case["device"], "--block", 41]
                options += ["--unipolar"] if case["unipolar"] else []
                for first, count in case["gaps"]:
                    options += ["--gap", f"{first}:{count}"]
                out = run_tool("csv", case["kind"], path, *options)
                rec = Recording(path)
                self.assertEqual(out, [f"in file {len(rec.rows)}"])
                self.check_recording(rec, case)

    def check_recording(self, rec, case):
        channels, rate = case["channels"], case["rate"]
        unipolar, counts = case["unipolar"], case["kind"] == "counts"
        low = 0.0 if unipolar else -10.0
        # A recording starts at the first scan it gets: scans dropped before it are no part of it.
        dropped = {s for first_gap, count in case["gaps"] for s in range(first_gap, first_gap + count)}
        first = next((s for s in range(case["scans"]) if s not in dropped), 0)
        per_count = 10.0 / 65535 if unipolar else 20.0 / 65536
        self.assertEqual(rec.metadata, {
            "program": "voltstream",
            "version": "0.1.0",
            "device_slot": str(case["device"]),
            "product_id": str(0x8045),
            "device_name": 'KX-3164, unit "2"',
            "range": "0 to 10 Volts" if unipolar else "±10 Volts",
            "low_volts": plain(low),
            "high_volts": plain(65535 * per_count + low),
            "volts_per_count": plain(per_count),
            "wiring": "differential" if unipolar else "single-ended",
            "channels": str(channels),
            "calibration": "factory table of 2026",
            "timing": "paced by the device: scan i at i / scan_rate_hz" if counts
                      else "polled: each scan at the time it was taken",
            "scan_rate_hz": plain(rate),
            "start_utc": "2026-12-15T09:13:29.123Z",
            "first_scan": str(first),
        })
        self.assertEqual(rec.header, ["time_s"] + [f"ch{k}_V" for k in range(channels)])

        dropped = set()
        expected_gaps = []
        for first, count in case["gaps"]:
            dropped.update(range(first, first + count))
        kept = [s for s in range(case["scans"]) if s not in dropped]
        for gap, count in case["gaps"]:
            rows_before = sum(1 for s in kept if s < gap)
            if rows_before == 0:
                continue  # before the recording's first scan
            last = gap + count - 1
            expected_gaps.append((rows_before, "# gap: 1 scan dropped (scan %d)" % gap if count == 1 else
                                  f"# gap: {count} scans dropped (scans {gap} to {last})"))
        self.assertEqual(rec.gaps, expected_gaps)

        self.assertEqual(len(rec.rows), len(kept))
        for row, scan in zip(rec.rows, kept):
            self.assertEqual(len(row), channels + 1, f"scan {scan}")
            self.check_number(row[0], scan / rate if counts else scan * 0.0123 + 0.5, f"scan {scan} time")
            for k in range(channels):
                expected = ((k << 10) | (scan % 1024)) * per_count + low if counts else volts_at(k, scan)
                self.check_number(row[k + 1], expected, f"scan {scan} ch{k}")

        self.assertEqual(rec.end, {"scans_written": str(len(kept)), "scans_dropped": str(len(dropped)),
                                   "ending": "stop"})

    def test_a_file_size_limit_ends_the_recording_and_leaves_whole_lines(self):
        path = self.path("limited.csv")
        out = run_tool("csv", "counts", path, "--channels", 64, "--scans", 20000, "--flush-every", 500,
                       "--file-size-limit", 2_000_000)
        flushed = [int(line.split()[1]) for line in out if line.startswith("flushed ")]
        self.assertTrue(flushed, out)
        self.assertEqual(out[len(flushed)], f"error: {path}: File too large")
        self.assertLessEqual(os.path.getsize(path), 2_000_000)

        rec = Recording(path)
        self.assertEqual(out[-1], f"in file {len(rec.rows)}", "the writer counts what the file holds")
        # The file was cut back to its last whole line, which may leave room for the end lines.
        if out[len(flushed) + 1:-1] == [f"finish error: {path}: File too large"]:
            self.assertEqual(rec.end, {})
        else:
            self.assertEqual(out[len(flushed) + 1:-1], [])
            self.assertEqual(rec.end["ending"], f"write error: {path}: File too large")
            self.assertEqual(rec.end["scans_written"], str(len(rec.rows)), "the file counts what it holds")
        self.assertGreaterEqual(len(rec.rows), flushed[-1], "every scan up to the last flush is there")
        for scan, row in enumerate(rec.rows):
            self.assertEqual(len(row), 65, f"scan {scan}")
            self.assertEqual(float(row[0]), scan / 10000)
            self.assertEqual(float(row[64]), ((63 << 10) | (scan % 1024)) * (20.0 / 65536) - 10.0)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
