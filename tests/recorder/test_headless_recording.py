#!/usr/bin/env python3
"""Both programs run without a window and without a display on the simulated device's test pattern (each
count names its channel and scan), recording to every format; the files are read back by readers this
project did not write: Python's csv module, h5py, and sigrok-cli (with zipfile for the exact float32 values).
Then the faults: refusals before the device is touched, write errors, signals, and the device choice.

usage: test_headless_recording.py VOLTSCAN VOLTSTREAM WRITE_SHIM [unittest options]
"""

import configparser
import csv
import math
import os
import pty
import re
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

import h5py
import netCDF4
import xarray

VOLTSCAN = VOLTSTREAM = SHIM = None
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "simulator", "examples")
VOLTS_PER_COUNT = 10.0 / 65536  # 0 to 10 Volts


def pattern(channel, scan):
    return (channel << 10) | (scan % 1024)


def float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


class Headless(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.config = os.path.join(self.folder.name, "device.ini")
        self.device("signal = test-pattern\n")

    def device(self, lines, header="[device 0]\nname = AI-64 USB (test pattern)\n"):
        with open(self.config, "w") as f:
            f.write(header + lines)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def env(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env["KALVEX_SIM"] = self.config
        return env

    def shimmed(self, **settings):
        """The environment with the write shim preloaded: VOLTVIEW_SHIM_ settings for the folder's files."""
        env = self.env()
        env.update({"LD_PRELOAD": SHIM, "VOLTVIEW_SHIM_DIR": self.folder.name})
        env.update({"VOLTVIEW_SHIM_" + key.upper(): str(value) for key, value in settings.items()})
        # Under AddressSanitizer the shim comes before its runtime.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        return env

    def run_program(self, program, *arguments, limit_bytes=None, timeout=60, env=None):
        def limit():
            if limit_bytes is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit_bytes, limit_bytes))
        return subprocess.run([program, "--headless", *map(str, arguments)], env=env or self.env(),
                              capture_output=True, text=True, timeout=timeout, preexec_fn=limit)

    # ---- Readers ----

    def read_csv(self, path):
        """The metadata (# lines), the gap lines and the rows, read with the csv module."""
        metadata, rows = {}, []
        with open(path, newline="") as f:
            lines = f.read().splitlines()
        body = []
        for line in lines:
            if line.startswith("# "):
                key, _, value = line[2:].partition(": ")
                metadata.setdefault(key, value)
            else:
                body.append(line)
        table = list(csv.reader(body))
        return metadata, table[0], table[1:]

    def check_stream_csv(self, path, scans, ending):
        metadata, header, rows = self.read_csv(path)
        self.assertEqual(header, ["time_s"] + [f"ch{c}_V" for c in range(64)])
        self.assertEqual(len(rows), scans)
        for s, row in enumerate(rows):
            self.assertEqual(float(row[0]), s / 1000, f"time of scan {s}")
            self.assertEqual([float(v) for v in row[1:]], [pattern(c, s) * VOLTS_PER_COUNT for c in range(64)],
                             f"scan {s}")
        self.assertEqual(metadata["program"], "voltstream")
        self.assertEqual(metadata["device_slot"], "-3")
        self.assertEqual(metadata["product_id"], str(0x8045))
        self.assertEqual(metadata["device_name"], "AI-64 USB (test pattern)")
        self.assertEqual(metadata["range"], "0 to 10 Volts")
        self.assertEqual(float(metadata["volts_per_count"]), VOLTS_PER_COUNT)
        self.assertEqual(metadata["wiring"], "single-ended")
        self.assertEqual(metadata["calibration"], ":AUTO:")
        self.assertEqual(float(metadata["scan_rate_hz"]), 1000.0)
        self.assertRegex(metadata["start_utc"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        self.assertEqual(metadata["scans_written"], str(scans))
        self.assertEqual(metadata["scans_dropped"], "0")
        self.assertEqual(metadata["ending"], ending)

    def check_stream_h5(self, path, scans, ending):
        with h5py.File(path, "r") as f:
            counts = f["counts"]
            self.assertEqual(counts.dtype, "uint16")
            self.assertEqual(counts.shape, (scans, 64))
            data = counts[()]
            for s in range(scans):
                self.assertEqual(list(data[s]), [pattern(c, s) for c in range(64)], f"scan {s}")
            self.assertEqual(counts.attrs["scale_factor"], VOLTS_PER_COUNT)
            self.assertEqual(counts.attrs["add_offset"], 0.0)
            self.assertEqual(list(f["time"][()]), [s / 1000 for s in range(scans)])
            self.assertEqual(f["gaps"].shape[0], 0)
            a = f.attrs
            self.assertEqual(a["program"], "voltstream")
            self.assertEqual(a["device_slot"], -3)
            self.assertEqual(a["product_id"], 0x8045)
            self.assertEqual(a["device_name"], "AI-64 USB (test pattern)")
            self.assertEqual(a["range"], "0 to 10 Volts")
            self.assertEqual(a["volts_per_count"], VOLTS_PER_COUNT)
            self.assertEqual(a["wiring"], "single-ended")
            self.assertEqual(a["channels"], 64)
            self.assertEqual(a["scan_rate_hz"], 1000.0)
            self.assertEqual(a["scans_written"], scans)
            self.assertEqual(a["scans_dropped"], 0)
            self.assertEqual(a["ending"], ending)

    def check_stream_sr(self, path, scans, ending):
        shown = subprocess.run(["sigrok-cli", "-i", path, "--show"], capture_output=True, text=True,
                               check=True).stdout
        self.assertIn("Samplerate: 1000\n", shown)
        self.assertIn("Channels: 64\n", shown)
        self.assertEqual(re.findall(r"^- (\S+): analog$", shown, re.M), [f"ch{c}" for c in range(64)])
        self.assertIn(f"Analog sample count: {scans}\n", shown)
        with zipfile.ZipFile(path) as session:
            # A chunk of every channel each flush.
            chunks = len([name for name in session.namelist() if name.startswith("analog-1-1-")])
            for c in range(64):
                data = b"".join(session.read(f"analog-1-{c + 1}-{k}") for k in range(1, chunks + 1))
                self.assertEqual(list(struct.unpack(f"<{scans}f", data)),
                                 [float32(pattern(c, s) * VOLTS_PER_COUNT) for s in range(scans)], f"ch{c}")
            described = configparser.RawConfigParser()
            described.optionxform = str
            described.read_string(session.read("voltview-metadata").decode())
            self.assertEqual(described["recording"]["program"], "voltstream")
            self.assertEqual(described["ending"]["ending"], ending)
            self.assertEqual(described["ending"]["scans_written"], str(scans))
        if chunks > 1:
            return  # sigrok-cli's CSV output reads no session of several channels over several chunks
        rows = [line.split(",") for line in subprocess.run(
            ["sigrok-cli", "-i", path, "-O", "csv:dedup=false"], capture_output=True, text=True,
            check=True).stdout.splitlines() if not line.startswith(";") and not re.match(r"ch\d+: ", line)]
        self.assertEqual(len(rows) - 1, scans)
        for s, row in enumerate(rows[1:]):
            for c in (0, 5, 63):
                self.assertTrue(math.isclose(float(row[c]), pattern(c, s) * VOLTS_PER_COUNT, rel_tol=6e-6,
                                             abs_tol=1e-9), f"ch{c} scan {s}: {row[c]}")

    check_stream = {"csv": check_stream_csv, "h5": check_stream_h5, "sr": check_stream_sr}

    # ---- Round trips ----

    def test_a_stream_recorded_to_every_format_reads_back_exactly(self):
        for ext in ("csv", "h5", "sr"):
            with self.subTest(ext):
                path = self.path("run." + ext)
                done = self.run_program(VOLTSTREAM, "--scans", 3000, "--record", path)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn("3000 written to " + path, done.stderr)
                self.check_stream[ext](self, path, 3000, "stop")

    def test_polled_scans_keep_their_volts_and_times_and_a_session_is_refused(self):
        for ext in ("csv", "h5"):
            with self.subTest(ext):
                path = self.path("poll." + ext)
                done = self.run_program(VOLTSCAN, "--scans", 20, "--interval", 10, "--range", 1, "--record", path)
                self.assertEqual(done.returncode, 0, done.stderr)
                expected = [[pattern(c, s) * (20.0 / 65536) - 10.0 for c in range(64)] for s in range(20)]
                if ext == "csv":
                    metadata, _, rows = self.read_csv(path)
                    volts = [[float(v) for v in row[1:]] for row in rows]
                    times = [float(row[0]) for row in rows]
                    self.assertEqual(metadata["range"], "\u00b110 Volts")
                    self.assertEqual(float(metadata["scan_rate_hz"]), 100.0)
                else:
                    with h5py.File(path, "r") as f:
                        volts = [list(row) for row in f["volts"][()]]
                        times = list(f["time"][()])
                        self.assertEqual(f.attrs["program"], "voltscan")
                self.assertEqual(volts, expected)
                self.assertTrue(all(0 < a < b for a, b in zip(times, times[1:])), times)
        done = self.run_program(VOLTSCAN, "--scans", 5, "--record", self.path("poll.sr"))
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("a sigrok session holds samples at a fixed rate", done.stderr)
        self.assertFalse(os.path.exists(self.path("poll.sr")))

    def test_a_signal_leaves_every_scan_up_to_the_stop_in_a_complete_file(self):
        for ext in ("csv", "h5", "sr"):
            with self.subTest(ext):
                path = self.path("signalled." + ext)
                run = subprocess.Popen([VOLTSTREAM, "--headless", "--record", path], env=self.env(),
                                       stderr=subprocess.PIPE, text=True)
                time.sleep(1.5)
                run.send_signal(signal.SIGINT)
                _, err = run.communicate(timeout=30)
                self.assertEqual(run.returncode, 0, err)
                written = int(re.search(r"(\d+) written to", err).group(1))
                self.assertGreater(written, 500)
                self.check_stream[ext](self, path, written, "signal SIGINT")

    # ---- Faults ----

    def test_what_cannot_be_recorded_is_refused_before_the_device_is_touched(self):
        # Were the device touched first, its refused configuration would end the run with status 3.
        self.device("fail.ADC_SetConfig = 13\n")
        with open(self.path("kept.csv"), "w") as f:
            f.write("kept\n")
        os.mkdir(self.path("folder.h5"))
        os.mkfifo(self.path("pipe.csv"))
        cases = [
            ("run.txt", 2, "the file name must end in .csv, .h5 or .sr"),
            ("kept.csv", 2, "the file is there already, and is kept"),
            ("missing/run.h5", 4, "cannot be used (No such file or directory)"),
            ("folder.h5", 4, "a folder of that name is there"),
            ("pipe.csv", 4, "that name is not a regular file"),
        ]
        for name, status, says in cases:
            with self.subTest(name):
                done = self.run_program(VOLTSTREAM, "--scans", 10, "--record", self.path(name))
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(self.path(name), done.stderr)
                self.assertIn(says, done.stderr)
        with open(self.path("kept.csv")) as f:
            self.assertEqual(f.read(), "kept\n")
        done = self.run_program(VOLTSTREAM, "--scans", 10, "--record", self.path("run.csv"))
        self.assertEqual(done.returncode, 3, done.stderr)
        self.assertIn("Error 13 from ADC_SetConfig.", done.stderr)

    def test_force_replaces_a_link_and_never_touches_its_target(self):
        for ext in ("csv", "h5", "sr"):
            with self.subTest(ext):
                target = self.path("target-" + ext)
                with open(target, "w") as f:
                    f.write("precious\n")
                link = self.path("linked." + ext)
                os.symlink(target, link)
                done = self.run_program(VOLTSTREAM, "--scans", 50, "--record", link, "--force")
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(target) as f:
                    self.assertEqual(f.read(), "precious\n")
                self.assertFalse(os.path.islink(link))
                self.check_stream[ext](self, link, 50, "stop")
                self.assertEqual(sorted(n for n in os.listdir(self.folder.name) if n.startswith(".")), [],
                                 "no temporary file is left")

    def test_a_closed_error_pipe_or_signals_ignored_at_launch_do_not_end_the_run(self):
        # Standard error a pipe whose reader has gone: every message fails to go out, harmlessly.
        path = self.path("piped.csv")
        reader, writer = os.pipe()
        os.close(reader)
        run = subprocess.Popen([VOLTSTREAM, "--headless", "--rate", "3000", "--scans", "2000", "--record", path],
                               env=self.env(), stdout=subprocess.DEVNULL, stderr=writer)
        os.close(writer)
        self.assertEqual(run.wait(60), 0)
        metadata, _, rows = self.read_csv(path)
        self.assertEqual(len(rows), 2000)
        self.assertEqual(metadata["ending"], "stop")

        # Started as nohup or a script's background job starts it: HUP and INT ignored stay ignored.
        path = self.path("nohup.csv")

        def ignore():
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
            signal.signal(signal.SIGINT, signal.SIG_IGN)

        run = subprocess.Popen([VOLTSTREAM, "--headless", "--duration", "2", "--record", path], env=self.env(),
                               stderr=subprocess.PIPE, text=True, preexec_fn=ignore)
        time.sleep(0.5)
        run.send_signal(signal.SIGHUP)
        run.send_signal(signal.SIGINT)
        _, err = run.communicate(timeout=30)
        self.assertEqual(run.returncode, 0, err)
        self.assertEqual(self.read_csv(path)[0]["ending"], "stop")

    def test_force_replaces_a_file(self):
        path = self.path("again.csv")
        with open(path, "w") as f:
            f.write("old\n")
        done = self.run_program(VOLTSTREAM, "--scans", 100, "--record", path, "--force")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.check_stream_csv(path, 100, "stop")

    def test_a_full_disk_ends_the_run_with_a_write_error(self):
        # The disk fills at the start, or in the middle of the run.
        for ext, full_from in (("csv", 3), ("sr", 3), ("h5", 3), ("h5", 20), ("h5", 30)):
            with self.subTest(ext=ext, full_from=full_from):
                path = self.path(f"full-{full_from}.{ext}")
                done = self.run_program(VOLTSTREAM, "--duration", 3, "--record", path,
                                        env=self.shimmed(full_from=full_from))
                self.assertEqual(done.returncode, 4, done.stderr)
                self.assertIn(path, done.stderr)
                self.assertIn("No space left on device", done.stderr)
                if ext == "h5" and os.path.exists(path):
                    # What was written reads, once the mark the failed writer left is cleared.
                    repaired = subprocess.run([VOLTSTREAM, "--repair", path], env=self.env(), capture_output=True,
                                              text=True, timeout=60)
                    self.assertEqual(repaired.returncode, 0, repaired.stderr)
                    with h5py.File(path, "r") as f:
                        rows = min(len(f["counts"]), len(f["time"]))
                        for s, row in enumerate(f["counts"][:rows]):
                            self.assertEqual(row[63], pattern(63, s), f"scan {s}")

    def test_a_file_size_limit_mid_run_keeps_what_was_written_readable(self):
        for ext, limit in (("csv", 3_000_000), ("h5", 1_000_000)):  # some seconds of either
            with self.subTest(ext):
                path = self.path("limited." + ext)
                # At 10,000 scans/s a loaded machine can starve the simulated device into an overrun before
                # the file reaches its limit: that run says nothing about the limit, so it is tried again.
                for _ in range(3):
                    done = self.run_program(VOLTSTREAM, "--duration", 10, "--rate",
                                            10000 if ext == "h5" else 1000, "--record", path, "--force",
                                            limit_bytes=limit)
                    if not (done.returncode == 3 and "I/O status 31" in done.stderr):
                        break
                self.assertEqual(done.returncode, 4, done.stderr)
                self.assertIn(path, done.stderr)
                self.assertIn("File too large", done.stderr)
                if ext == "csv":
                    metadata, header, rows = self.read_csv(path)
                    self.assertGreater(len(rows), 0)
                    for s, row in enumerate(rows):
                        self.assertEqual(len(row), 65, f"scan {s} is whole")
                        self.assertEqual(float(row[1]), pattern(0, s) * VOLTS_PER_COUNT)
                    self.assertEqual(metadata["scans_written"], str(len(rows)), "the file counts what it holds")
                else:
                    with h5py.File(path, "r") as f:
                        data = f["counts"][()]
                        self.assertGreater(len(data), 0)
                        for s, row in enumerate(data):
                            self.assertEqual(row[63], pattern(63, s), f"scan {s}")
                        self.assertEqual(f.attrs["scans_written"], len(data), "the file counts what it holds")

    def test_the_device_must_be_named_when_the_library_names_none(self):
        self.device("", header="[device 0]\n\n[device 3]\nproduct = 0x8149\n\n[device 5]\nproduct = 0x8044\n")
        done = self.run_program(VOLTSTREAM, "--scans", 10)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("choose one with --device SLOT (usable slots: 0, 3)", done.stderr)
        done = self.run_program(VOLTSTREAM, "--scans", 10, "--device", 5)
        self.assertEqual(done.returncode, 3, done.stderr)
        self.assertIn("is not of a kind this program works with", done.stderr)
        done = self.run_program(VOLTSTREAM, "--scans", 10, "--device", 3, "--record", self.path("three.csv"))
        self.assertEqual(done.returncode, 0, done.stderr)
        metadata, _, rows = self.read_csv(self.path("three.csv"))
        self.assertEqual(metadata["device_slot"], "3")
        self.assertEqual(len(rows), 10)

    def test_usage_errors(self):
        for arguments, says in [
            (["--scans", "0"], "--scans wants a whole number above 0"),
            (["--range", "8"], "--range wants 0..7 or a range's text"),
            (["--interval", "10"], "Unknown option 'interval'"),
            (["--rate", "-1"], "--rate wants scans per second above 0"),
        ]:
            with self.subTest(arguments):
                done = self.run_program(VOLTSTREAM, *arguments)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(says, done.stderr)

    def run_on_terminal(self, *arguments, limit_bytes=None):
        """Runs voltstream with its standard error on a terminal; returns the exit status and what it wrote."""
        def limit():
            if limit_bytes is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit_bytes, limit_bytes))
        leader, follower = pty.openpty()
        run = subprocess.Popen([VOLTSTREAM, "--headless", *map(str, arguments)], env=self.env(),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=follower,
                               preexec_fn=limit)
        os.close(follower)
        output = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
        run.wait(30)
        os.close(leader)
        return run.returncode, output.decode().replace("\r\n", "\n")  # the terminal's line ends

    def test_the_progress_line_only_on_a_terminal_and_true_to_the_end(self):
        status, output = self.run_on_terminal("--duration", "1.5", "--record", self.path("progress.csv"))
        self.assertEqual(status, 0, output)
        progress = re.compile(r"(\d+\.\d) s: (\d+) scans acquired at (\d+) scans/s, (\d+) written "
                              r"\((\d+\.\d) (kB|MB)\), (\d+) dropped")
        lines = [line.split("\r")[-1].replace("\x1b[K", "") for line in output.split("\n") if line]
        last = progress.fullmatch(lines[-2])
        self.assertIsNotNone(last, lines[-2:])
        summary = re.fullmatch(r"voltstream: (\d+) scans in [\d.]+ s at 1000 scans/s; (\d+) written to "
                               r"\S+ \(([\d.]+) (kB|MB)\), (\d+) dropped; ending: stop", lines[-1])
        self.assertIsNotNone(summary, lines[-1])
        self.assertEqual((last.group(2), last.group(4), last.group(5), last.group(6), last.group(7)),
                         summary.groups(), "the last progress line says what the summary says")
        unit = 1e3 if summary.group(4) == "kB" else 1e6
        self.assertAlmostEqual(float(summary.group(3)) * unit, os.path.getsize(self.path("progress.csv")),
                               delta=0.05 * unit, msg="the file's own size, to the tenth shown")
        quiet = self.run_program(VOLTSTREAM, "--duration", "0.5", "--quiet")
        self.assertEqual((quiet.returncode, quiet.stderr), (0, ""))

    def test_a_message_takes_a_line_of_its_own_below_the_progress_line(self):
        path = self.path("limited.csv")
        status, output = self.run_on_terminal("--duration", "10", "--record", path, limit_bytes=2_000_000)
        self.assertEqual(status, 4, output)
        error = next(line for line in output.split("\n") if "File too large" in line)
        self.assertTrue(error.endswith("\r\x1b[Kvoltstream: " + path + ": File too large"), repr(error[-200:]))

    def test_the_command_line_is_answered_without_a_display(self):
        for program in (VOLTSCAN, VOLTSTREAM):
            for arguments, status, says in [
                (["--bogus"], 2, "Unknown option 'bogus'"),
                (["--range", "1"], 2, "--range needs --headless"),
                (["--help"], 0, "--headless"),
                (["--version"], 0, "0."),
            ]:
                with self.subTest(program=program, arguments=arguments):
                    done = subprocess.run([program, *arguments], env=self.env(), capture_output=True, text=True,
                                          timeout=30)
                    self.assertEqual(done.returncode, status, done.stderr)
                    self.assertIn(says, done.stdout + done.stderr)

    def test_the_rate_is_checked_against_the_device_and_a_rounded_one_announced(self):
        done = self.run_program(VOLTSTREAM, "--rate", "1e9", "--scans", 10)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("--rate 1e9 is out of the device's range: its counter paces from 0.00233 to 5000000 scans "
                      "per second", done.stderr)
        done = self.run_program(VOLTSTREAM, "--rate", "3000", "--scans", 600)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("paced at 3000.30003 scans/s, the nearest the device can\n", done.stderr)
        self.assertIn(" at 3000.30003 scans/s;", done.stderr.splitlines()[-1])
        done = self.run_program(VOLTSTREAM, "--rate", "2000", "--scans", 100)
        self.assertNotIn("paced at", done.stderr, "a rate the device keeps is not announced")

    def test_messages_say_what_happened_and_quote_names_harmlessly(self):
        path = self.path("a\x1b[31mb.csv")
        done = self.run_program(VOLTSTREAM, "--scans", 10, "--record", path)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn("\x1b", done.stderr)
        self.assertIn("written to " + self.path("a\\x1b[31mb.csv"), done.stderr)
        done = self.run_program(VOLTSTREAM, "--scans", 10, "--calibration", self.path("missing.cal"))
        self.assertEqual(done.returncode, 3, done.stderr)
        self.assertIn(f"Calibration Error 2: the calibration '{self.path('missing.cal')}' could not be loaded "
                      "(no such file)", done.stderr)
        self.device("stream.end_after = 20\nstream.io_status = 23\n")
        done = self.run_program(VOLTSTREAM)
        self.assertEqual(done.returncode, 3, done.stderr)
        self.assertIn("; ending: the device ended the stream, I/O status 23\n", done.stderr)

    def test_a_recording_reads_back_whole_in_netcdf_readers(self):
        # Channel 63 of the test pattern reaches count 65535, the default fill value of a 16-bit variable.
        path = self.path("full-scale.h5")
        done = self.run_program(VOLTSTREAM, "--scans", 1100, "--record", path)
        self.assertEqual(done.returncode, 0, done.stderr)
        expected = [[pattern(c, s) for c in range(64)] for s in range(1100)]
        with netCDF4.Dataset(path) as f:
            counts = f["counts"]
            self.assertTrue(any(line.strip() == "filling off" for line in repr(counts).splitlines()),
                            "netCDF says no value was filled in")
            f.set_auto_mask(False)
            f.set_auto_scale(False)
            self.assertEqual(counts[:].tolist(), expected)
        with xarray.open_dataset(path) as f:
            volts = f["counts"]
            self.assertEqual(int(volts.isnull().sum()), 0)
            self.assertEqual(volts.values.tolist(), [[v * VOLTS_PER_COUNT for v in row] for row in expected])


if __name__ == "__main__":
    VOLTSCAN, VOLTSTREAM, SHIM = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
