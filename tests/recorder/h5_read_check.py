"""Reads with h5py the recordings that h5_write_samples writes and checks every count, volt, time, gap and
attribute against what the program says it handed the writer; h5dump -H must read each file too.

Usage: h5_read_check.py PATH_OF_H5_WRITE_SAMPLES
"""
import json
import os
import subprocess
import sys
import tempfile

import h5py
import numpy as np

# (case, extra arguments, whether the writer finished the file)
CASES = [
    ("counts", [], True),
    ("counts-drops", [], True),
    ("volts", [], True),
    ("capped", ["1000000"], False),
    ("abandoned", [], False),
]

ATTRIBUTE_TYPES = {
    "device_slot": np.int32,
    "product_id": np.uint32,
    "channels": np.int32,
    "low_volts": np.float64,
    "high_volts": np.float64,
    "volts_per_count": np.float64,
    "scan_rate_hz": np.float64,
    "scans_written": np.uint64,
    "scans_dropped": np.uint64,
    "scale_factor": np.float64,
    "add_offset": np.float64,
}

failures = []


def check(condition, case, what):
    if not condition:
        failures.append(f"{case}: {what}")
    return condition


def scans_of(segments):
    parts = [np.arange(first, first + count, dtype=np.uint64) for first, count in segments]
    return np.concatenate(parts) if parts else np.zeros(0, np.uint64)


def gaps_of(segments):
    """A recording starts at its first scan: the gaps after it."""
    rows, following = [], segments[0][0] if segments else 0
    for first, count in segments:
        if first > following:
            rows.append((following, first - following))
        following = first + count
    return np.array(rows, dtype=np.uint64).reshape(-1, 2)


def check_attributes(case, attributes, expected):
    for name, value in expected.items():
        actual = attributes.get(name)
        if name in ATTRIBUTE_TYPES:
            check(actual is not None and actual.dtype == ATTRIBUTE_TYPES[name] and actual == value, case,
                  f"attribute {name} is {actual!r} of {getattr(actual, 'dtype', None)}, not {value!r}")
        else:
            check(isinstance(actual, str) and actual == value, case, f"attribute {name} is {actual!r}, not {value!r}")


def check_samples(case, f, told, complete):
    channels = told["info"]["channels"]
    counts = told["kind"] == "counts"
    name = "counts" if counts else "volts"
    if not check(all(n in f for n in (name, "time", "gaps", "channel")), case, f"datasets are {list(f)}"):
        return
    data, time = f[name], f["time"]
    scans = scans_of(told["segments"])
    rows = data.shape[0]
    if complete:
        check(rows == len(scans), case, f"{rows} rows, not {len(scans)}")
    else:
        check(told["flushed"] > 0, case, "nothing was flushed before the end: the case proves nothing")
        check(told["flushed"] <= rows <= len(scans), case,
              f"{rows} rows, not between the {told['flushed']} flushed and the {len(scans)} written")
    if "in_file" in told:
        check(told["in_file"] == rows, case, f"the writer says the file holds {told['in_file']} scans, not {rows}")
    scans = scans[:rows]
    check(data.maxshape == (None, channels) and data.chunks is not None and data.chunks[1] == channels, case,
          f"{name} has maxshape {data.maxshape} and chunks {data.chunks}")
    check(time.shape == (rows,) and time.dtype == np.float64, case, f"time is {time.shape} of {time.dtype}")
    check(data.attrs.get("units") == "V" and time.attrs.get("units") == "s", case, "units are not V and s")

    channel = np.arange(channels, dtype=np.uint64)
    if counts:
        info = told["info"]
        expected = ((channel[None, :] << np.uint64(10)) | (scans[:, None] % np.uint64(1024))).astype(np.uint16)
        check(data.dtype == np.uint16, case, f"counts are {data.dtype}")
        check(np.array_equal(data[()], expected), case, "counts differ from the test pattern")
        check_attributes(case, data.attrs, {"scale_factor": info["volts_per_count"], "add_offset": info["low_volts"]})
        volts = data[()] * data.attrs["scale_factor"] + data.attrs["add_offset"]
        check(np.array_equal(volts, expected * info["volts_per_count"] + info["low_volts"]), case,
              "scale_factor and add_offset do not give the volts")
        ends = np.array([0, 65535], np.uint16) * data.attrs["scale_factor"] + data.attrs["add_offset"]
        check(list(ends) == [info["low_volts"], info["high_volts"]], case, f"counts 0 and 65535 give {ends}")
        expected_time = scans.astype(np.float64) / info["scan_rate_hz"]
    else:
        expected = channel.astype(np.float64)[None, :] * 1.5 - scans.astype(np.float64)[:, None] / 7.0
        check(data.dtype == np.float64 and np.array_equal(data[()], expected), case, "volts differ")
        check("scale_factor" not in data.attrs, case, "volts have a scale_factor")
        expected_time = scans.astype(np.float64) * 0.2 + (scans % np.uint64(3)).astype(np.float64) / 1000.0
    check(np.array_equal(time[()], expected_time), case, "times differ")

    gaps = f["gaps"]
    expected_gaps = gaps_of(told["segments"])
    check(gaps.dtype == np.uint64 and gaps.maxshape == (None, 2), case, f"gaps are {gaps.dtype} {gaps.maxshape}")
    if complete:
        check(np.array_equal(gaps[()], expected_gaps), case, f"gaps are {gaps[()].tolist()}")
    else:
        check(np.array_equal(gaps[()], expected_gaps[: gaps.shape[0]]), case, f"gaps are {gaps[()].tolist()}")

    check(data.dims[0][0] == time and data.dims[1][0] == f["channel"], case, "dimension scales are not attached")
    names = [n.decode() for n in f["channel"][()]]
    check(names == [f"ch{c}" for c in range(channels)], case, f"channel names are {names}")


def run_case(program, folder, case, extra, complete):
    path = os.path.join(folder, case + ".h5")
    run = subprocess.run([program, case, path, *extra], capture_output=True, text=True, timeout=600)
    if not check(run.returncode == 0 and run.stdout.strip(), case,
                 f"h5_write_samples exited with {run.returncode}: {run.stderr}"):
        return
    check(run.stderr == "", case, f"something was printed: {run.stderr}")
    told = json.loads(run.stdout.strip().splitlines()[-1])
    if case == "capped":
        check(path in told["error"] and "File too large" in told["error"], case,
              f"the error does not name the file and the reason: {told['error']!r}")
    if case == "abandoned":
        # As a kill leaves it: read in single-writer/multiple-reader mode as it stands, by others after the
        # repair.
        try:
            with h5py.File(path, "r", swmr=True) as f:
                check(f["counts"].shape[0] >= told["flushed"], case, "the flushed scans are not all there")
        except OSError as error:
            check(False, case, f"h5py in single-writer/multiple-reader mode cannot read the file: {error}")
        repair = subprocess.run([program, "repair", path], capture_output=True, text=True, timeout=60)
        check(repair.returncode == 0, case, f"the repair failed: {repair.stderr}")
    dump = subprocess.run(["h5dump", "-H", path], capture_output=True, text=True, timeout=60)
    check(dump.returncode == 0, case, f"h5dump -H failed: {dump.stderr}")
    try:
        with h5py.File(path, "r") as f:
            check_attributes(case, f.attrs, told["info"])
            first = told["segments"][0][0] if told["segments"] else 0
            check(f.attrs.get("first_scan") == first, case, f"first_scan is {f.attrs.get('first_scan')!r}")
            summary = told.get("summary") or {}
            if complete:
                check_attributes(case, f.attrs, summary)
            elif case == "capped" and "ending" in f.attrs:
                # The file counts the scans it holds, not those the writer was handed.
                check_attributes(case, f.attrs, {**summary, "scans_written": f["counts"].shape[0]})
            else:
                check("ending" not in f.attrs, case, "an unfinished file has an ending")
            check_samples(case, f, told, complete)
    except OSError as error:
        check(False, case, f"h5py cannot read the file: {error}")


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="h5_read_check-") as folder:
        for case, extra, complete in CASES:
            before = len(failures)
            run_case(program, folder, case, extra, complete)
            print(f"{case}: {'ok' if len(failures) == before else 'FAILED'}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
