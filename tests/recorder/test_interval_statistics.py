#!/usr/bin/python3
"""--every against numpy: the simulated device's noise is a fixed function of the channel and the scan, so two
headless runs with the same options see the same scans on the channels whose signal does not move with the
time since the device appeared (its constants, inputs 4 and 7 of each eight), and on every channel of the
test pattern.
One run records every scan to HDF5, another statistics per interval to each format; numpy's statistics of
the first, interval by interval, must be the second's on those channels: minimum and maximum exactly, mean
and RMS to 1e-12 (to float32 in a sigrok session, which holds float32).

Usage: test_interval_statistics.py VOLTSCAN VOLTSTREAM WRITE_SHIM [unittest options]
"""

import configparser
import csv
import os
import resource
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

import h5py
import numpy as np

VOLTSCAN = VOLTSTREAM = SHIM = None
STATISTICS = ("min", "max", "mean", "rms")


def read_csv(path):
    metadata, body = {}, []
    with open(path, newline="") as f:
        for line in f.read().splitlines():
            if line.startswith("# "):
                key, _, value = line[2:].partition(": ")
                metadata.setdefault(key, value)
            else:
                body.append(line)
    table = list(csv.reader(body))
    return metadata, table[0], np.array(table[1:], dtype=np.float64)


def read_sr(path, channels):
    with zipfile.ZipFile(path) as session:
        ini = configparser.RawConfigParser()
        ini.optionxform = str
        ini.read_string(session.read("metadata").decode())
        device = ini["device 1"]
        analog = int(device["total analog"])
        names = [device[f"analog{a + 1}"] for a in range(analog)]
        chunks = len([n for n in session.namelist() if n.startswith("analog-1-1-")])
        data = []
        for a in range(analog):
            raw = b"".join(session.read(f"analog-1-{a + 1}-{k}") for k in range(1, chunks + 1))
            data.append(np.array(struct.unpack(f"<{len(raw) // 4}f", raw), dtype=np.float32))
        described = configparser.RawConfigParser()
        described.optionxform = str
        described.read_string(session.read("voltview-metadata").decode())
    return device["samplerate"], names, np.array(data).T, described


class IntervalStatistics(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def run_program(self, program, *arguments, config=None, limit_bytes=None, **shim):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "KALVEX_SIM")}
        if shim:
            env.update({"LD_PRELOAD": SHIM, "VOLTVIEW_SHIM_DIR": self.folder.name})
            env.update({"VOLTVIEW_SHIM_" + key.upper(): str(value) for key, value in shim.items()})
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        if config:
            env["KALVEX_SIM"] = self.path("device.ini")
            with open(env["KALVEX_SIM"], "w") as f:
                f.write("[device 0]\n" + config)
        def limit():
            if limit_bytes is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit_bytes, limit_bytes))
        done = subprocess.run([program, "--headless", *map(str, arguments)], env=env, capture_output=True,
                              text=True, timeout=120, preexec_fn=limit)
        return done

    def record_all(self, options, scans, config):
        path = self.path("all.h5")
        if os.path.exists(path):
            os.remove(path)
        done = self.run_program(VOLTSTREAM, *options, "--scans", scans, "--record", path, config=config)
        self.assertEqual(done.returncode, 0, done.stderr)
        with h5py.File(path, "r") as f:
            counts = f["counts"]
            self.assertEqual(f.attrs["first_scan"], 0)
            return counts[()], counts.attrs["scale_factor"], counts.attrs["add_offset"]

    def expected(self, options, scans, every_scans, config):
        """numpy's rows of a recording of every scan: first scan, count, and each statistic as rows x channels;
        and the channels that two runs read alike."""
        counts, scale, offset = self.record_all(options, scans, config)
        same = np.arange(64) if config else np.array([c for c in range(64) if c % 8 in (4, 7)])
        again, _, _ = self.record_all(options, scans, config)
        np.testing.assert_array_equal(counts[:, same], again[:, same])
        volts = counts * scale + offset
        self.assertEqual(volts.shape[0], scans)
        starts = list(range(0, scans, every_scans))
        rows = [volts[s:s + every_scans] for s in starts]
        return {"first": np.array(starts), "scans": np.array([len(r) for r in rows]),
                "min": np.array([r.min(axis=0) for r in rows]), "max": np.array([r.max(axis=0) for r in rows]),
                "mean": np.array([r.mean(axis=0) for r in rows]),
                "rms": np.array([np.sqrt((r * r).mean(axis=0)) for r in rows])}, same

    def check(self, got, want, same, exact, rtol):
        for name in STATISTICS:
            if name in exact:
                np.testing.assert_array_equal(got[name][:, same], want[name][:, same], err_msg=name)
            else:
                np.testing.assert_allclose(got[name][:, same], want[name][:, same], rtol=rtol, atol=0,
                                           err_msg=name)

    def test_every_format_holds_numpys_statistics_of_the_same_scans(self):
        # Options, scans, --every, scans per interval, the device: a unipolar and a bipolar range with noise, a
        # last short row, and the test pattern's counts from 0 to 65535.
        cases = [
            (["--rate", 1000], 3000, "0.1s", 100, None),
            (["--rate", 2000, "--range", 1], 2950, "0.25s", 500, None),
            (["--rate", 1000], 2048, "1s", 1000, "signal = test-pattern\n"),
        ]
        for options, scans, every, every_scans, config in cases:
            want, same = self.expected(options, scans, every_scans, config)
            rows = len(want["first"])
            times = want["first"] / options[1]
            for ext in ("csv", "h5", "sr"):
                with self.subTest(options=options, ext=ext):
                    path = self.path("stats." + ext)
                    if os.path.exists(path):
                        os.remove(path)
                    done = self.run_program(VOLTSTREAM, *options, "--scans", scans, "--every", every,
                                            "--record", path, config=config)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertIn(f"{scans} written to {path}", done.stderr)
                    if ext == "csv":
                        metadata, header, table = read_csv(path)
                        self.assertEqual(header[:3], ["time_s", "first_scan", "scans"])
                        self.assertEqual(header[3:7], ["ch0_min_V", "ch0_max_V", "ch0_mean_V", "ch0_rms_V"])
                        self.assertEqual(len(header), 3 + 4 * 64)
                        got = {name: table[:, 3 + i::4] for i, name in enumerate(STATISTICS)}
                        np.testing.assert_array_equal(table[:, 0], times)
                        np.testing.assert_array_equal(table[:, 1], want["first"])
                        np.testing.assert_array_equal(table[:, 2], want["scans"])
                        self.assertEqual(int(metadata["statistics_scans"]), every_scans)
                        self.assertEqual(float(metadata["statistics_every_s"]), every_scans / options[1])
                        self.assertEqual(metadata["scans_written"], str(scans))
                        self.check(got, want, same, ("min", "max"), 1e-12)
                    elif ext == "h5":
                        with h5py.File(path, "r") as f:
                            self.assertNotIn("counts", f)
                            s = f["statistics"]
                            got = {name: s[name][()] for name in STATISTICS}
                            self.assertEqual(got["mean"].shape, (rows, 64))
                            self.assertEqual([d[0].name for d in s["mean"].dims],
                                             ["/statistics/time", "/statistics/channel"])
                            np.testing.assert_array_equal(s["time"][()], times)
                            np.testing.assert_array_equal(s["first_scan"][()], want["first"])
                            np.testing.assert_array_equal(s["scans"][()], want["scans"])
                            self.assertEqual(f.attrs["statistics_scans"], every_scans)
                            self.assertEqual(f.attrs["statistics_every_s"], every_scans / options[1])
                            self.assertEqual(f.attrs["scans_written"], scans)
                        self.check(got, want, same, ("min", "max"), 1e-12)
                    else:
                        rate, names, samples, described = read_sr(path, 64)
                        self.assertEqual(rate, f"{options[1] // every_scans} Hz")
                        self.assertEqual(names[:4], ["ch0_min", "ch0_max", "ch0_mean", "ch0_rms"])
                        self.assertEqual(names[-1], "scans")
                        self.assertEqual(samples.shape, (rows, 4 * 64 + 1))
                        np.testing.assert_array_equal(samples[:, -1], want["scans"])
                        got = {name: samples[:, i:-1:4] for i, name in enumerate(STATISTICS)}
                        wanted = {name: want[name].astype(np.float32) for name in STATISTICS}
                        # A double rounded to float32 lands on either side of a boundary numpy's rounding of
                        # its own sum may straddle: one float32 step.
                        self.check(got, wanted, same, ("min", "max"), 1.2e-7)
                        self.assertEqual(described["recording"]["statistics_scans"], str(every_scans))
                        self.assertEqual(described["ending"]["scans_written"], str(scans))

    def test_scans_a_slow_disk_drops_show_as_short_counts(self):
        # A second and a half of every write held back: the writer falls seconds behind a queue of 1.3 s.
        path = self.path("slow.csv")
        done = self.run_program(VOLTSTREAM, "--rate", 50000, "--duration", 6, "--every", "0.1s", "--record", path,
                                delay_ms=1500)
        self.assertEqual(done.returncode, 0, done.stderr)
        metadata, _, table = read_csv(path)
        first, scans = table[:, 1].astype(np.int64), table[:, 2].astype(np.int64)
        self.assertGreater(int(metadata["scans_dropped"]), 0)
        self.assertEqual(scans.sum(), int(metadata["scans_written"]))
        # Each row inside its own interval, in order; some short, some intervals without a row.
        intervals = first // 5000
        np.testing.assert_array_equal(table[:, 0], intervals * 5000 / 50000)
        self.assertTrue((np.diff(intervals) > 0).all())
        self.assertTrue((first + scans <= (intervals + 1) * 5000).all())
        self.assertTrue((scans[:-1] < 5000).any(), scans)
        self.assertTrue((np.diff(intervals) > 1).any(), intervals)

    def test_a_file_size_limit_keeps_whole_rows_and_counts_their_scans(self):
        for ext in ("csv", "h5"):
            with self.subTest(ext):
                # Some 400 kB a second of rows.
                path = self.path("limited." + ext)
                done = self.run_program(VOLTSTREAM, "--duration", 10, "--every", "0.01s", "--record", path,
                                        limit_bytes=1_500_000)
                self.assertEqual(done.returncode, 4, done.stderr)
                self.assertIn("File too large", done.stderr)
                if ext == "csv":
                    metadata, header, table = read_csv(path)
                    self.assertEqual(table.shape[1], len(header), "every row is whole")
                    scans, written = table[:, 2], int(metadata["scans_written"])
                else:
                    subprocess.run([VOLTSTREAM, "--repair", path], capture_output=True, timeout=60, check=True)
                    with h5py.File(path, "r") as f:
                        scans, written = f["statistics/scans"][()], f.attrs["scans_written"]
                self.assertGreater(len(scans), 0)
                self.assertEqual(scans.sum(), written, "the file counts the scans its rows hold")
                self.assertIn(f"{written} written to {path}", done.stderr)

    def test_polled_scans_are_summarised_by_their_time(self):
        path = self.path("polled.csv")
        done = self.run_program(VOLTSCAN, "--interval", 10, "--scans", 60, "--every", "0.2s", "--record", path)
        self.assertEqual(done.returncode, 0, done.stderr)
        metadata, header, table = read_csv(path)
        self.assertEqual(metadata["statistics_every_s"], "0.2")
        self.assertNotIn("statistics_scans", metadata)
        self.assertEqual(table[:, 2].sum(), 60)
        # Each row at the start of its interval, in order, none empty.
        np.testing.assert_allclose(table[:, 0] / 0.2, np.round(table[:, 0] / 0.2), atol=1e-9)
        self.assertTrue((np.diff(table[:, 0]) > 0).all())
        self.assertTrue((table[:, 2] > 0).all())
        minima, maxima, means = table[:, 3::4], table[:, 4::4], table[:, 5::4]
        self.assertTrue((minima <= means).all() and (means <= maxima).all())

    def test_an_interval_the_run_or_the_format_cannot_hold_is_refused(self):
        cases = [
            ("short.csv", ["--rate", 1000, "--every", "0.0005s"], "would take less than one scan at 1000 scans/s"),
            ("slow.sr", ["--rate", 1000, "--every", "3s"], "a whole number of rows a second"),
        ]
        for name, options, says in cases:
            with self.subTest(name):
                done = self.run_program(VOLTSTREAM, *options, "--scans", 10, "--record", self.path(name))
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(says, done.stderr)
                self.assertFalse(os.path.exists(self.path(name)))


if __name__ == "__main__":
    VOLTSCAN, VOLTSTREAM, SHIM = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
