// What a recording says about itself: the run it comes from, at its start, and how it ended.
#pragma once

#include "core/ScanQueue.h"

#include <cstdint>
#include <string>

namespace voltview {

struct RecordingInfo {
    std::string program;           // "voltscan" or "voltstream"
    std::string version;           // the program's version
    std::int32_t deviceIndex = -3; // -3: the only device present; otherwise its slot, 0..7
    std::uint32_t productId = 0;
    std::string deviceName;
    std::string rangeText;      // as the range list shows it, UTF-8 ("±10 Volts")
    double lowVolts = 0.0;      // volts of count 0
    double highVolts = 0.0;     // volts of count 65535
    double voltsPerCount = 0.0; // volts = count * voltsPerCount + lowVolts
    bool differential = false;
    int channels = 0;        // channels 0..channels-1, each scan in that order
    std::string calibration; // the calibration source loaded, or empty when the device has none
    SampleKind kind = SampleKind::Counts;
    // Counts: the pacing frequency the device set; scan i was taken at i / scanRateHz seconds.
    // Volts: the polling frequency asked for; each scan carries the time it was taken.
    double scanRateHz = 0.0;
    std::string startUtc; // wall-clock time of the start, ISO 8601 in UTC: "2026-12-15T09:13:29.123Z"
    // The run's index of the first scan the recording holds: 0 from Go, later when it was armed mid-run.
    // A writer learns it from its first scan, and before that says 0.
    std::uint64_t firstScan = 0;
    // A run recorded in parts: this file's part, from 1; 0 for a run in one file.
    std::uint32_t part = 0;
    // Set for a part after the first, which starts where the part before it ended: at firstScan, so that a
    // gap across the boundary is marked on both sides of it.
    bool startsAtFirstScan = false;
    // Above 0: the file holds a row of statistics per interval this long instead of the scans. A stream's
    // interval is statisticsScans scans (interval k: scans k x statisticsScans up to the next), so the
    // seconds are those scans over scanRateHz; polled scans fall into intervals by their time.
    double statisticsSeconds = 0.0;
    std::uint64_t statisticsScans = 0;

    bool statistics() const { return statisticsSeconds > 0.0; }
};

struct RecordingSummary {
    // The scans the file holds; a writer's finish() is told those it was handed, and counts its own.
    std::uint64_t scansWritten = 0;
    // Whole scans the writer fell too far behind to take. Scans a write error lost, or that came after it,
    // are in neither count.
    std::uint64_t scansDropped = 0;
    // How the run ended, in words: "stop", "the device ended the stream, I/O status 23",
    // "write error: No space left on device", "signal SIGINT".
    std::string ending;
    // The completed file's size; not part of what the file says of itself.
    std::uint64_t fileBytes = 0;
    // The index after the last scan offered to the recording, written or dropped: scans from the last one
    // written to it were dropped at the very end, and the file marks them as it marks any gap.
    std::uint64_t endScan = 0;
    // Whether the run restarted its stream after the device ended it, when it did (the file says so), and
    // how often.
    bool countsRestarts = false;
    std::uint64_t restarts = 0;
    // A run recorded in parts: the parts made, and of those the ones kept (the newest); not in the file.
    std::uint32_t parts = 0;
    std::uint32_t partsKept = 0;
};

} // namespace voltview
