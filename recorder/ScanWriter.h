// The file formats a recording is written in. A writer gets scans in order, each with its index since the
// start: an index that jumps over others is a gap of dropped scans, which every format marks where it is.
// Writers run on the recording's writer thread, one call at a time; a failure throws WriteError.
#pragma once

#include "recorder/RecordingInfo.h"
#include "recorder/WriteFailure.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voltview {

enum class Format { Csv, Hdf5, SigrokSession };

// The format a file name asks for by its extension (.csv, .h5, .sr; any case); nullopt for any other.
std::optional<Format> formatForPath(std::string_view path);
// The extensions formatForPath knows, for messages: ".csv, .h5 or .sr".
std::string supportedExtensions();
// Whether `format` can hold scans of `kind` at all: a sigrok session holds only paced counts.
bool formatHolds(Format format, SampleKind kind);
// Why `format` cannot hold a run described by `info` faithfully; nullopt when it can.
std::optional<std::string> formatRefusal(Format format, const RecordingInfo &info);

// One interval's statistics of each channel, in volts.
struct ChannelStatistics {
    double minimum = 0.0;
    double maximum = 0.0;
    double mean = 0.0;
    double rms = 0.0;
};

// One row of a recording of statistics: the scans of one interval, which a gap makes fewer.
struct StatisticsRow {
    std::uint64_t firstScan = 0; // the run's index of the interval's first scan recorded
    std::uint64_t scans = 0;     // the scans it summarises
    double seconds = 0.0;        // when the interval starts, in seconds since the start
    std::vector<ChannelStatistics> channels;
};

class ScanWriter {
public:
    virtual ~ScanWriter() = default;

    // SampleKind::Counts: `scanCount` whole scans of info.channels counts each, the first with index
    // `firstScan`, the others following it without a gap.
    virtual void writeCounts(std::uint64_t firstScan, const std::uint16_t *counts, std::size_t scanCount) = 0;
    // SampleKind::Volts: one scan of info.channels volts, taken `seconds` after the start.
    virtual void writeVolts(std::uint64_t scan, double seconds, const double *volts) = 0;
    // A recording of statistics (info.statistics()): one interval's row, after those of earlier intervals.
    // A writer of scans throws WriteError.
    virtual void writeStatistics(const StatisticsRow &row);
    // Makes what was written so far readable in the file, should the program end without finish().
    virtual void flush() = 0;
    // Writes the summary and completes the file. After a WriteError the writer is still asked to finish, so
    // that as much as was written stays readable; it may throw again. The file counts as written the scans
    // it holds, not summary.scansWritten, which includes what a write error lost.
    virtual void finish(const RecordingSummary &summary) = 0;
    // The scans the file holds for certain: taken by the system as whole scans that the format's readers
    // read. Scans the writer still buffers, or lost with its buffer to a write error, are not among them.
    virtual std::uint64_t scansInFile() const = 0;
    // What the recording takes on the disk so far: the file, or what is kept for it until finish() makes it.
    virtual std::uint64_t bytesOnDisk() const = 0;
    // A pair of clocks, so that the device's clock can be set against the computer's: scan `scan` had been
    // offered by `unixNanoseconds` (UTC, since 1970). Each format keeps the pairs in its own way.
    virtual void writeClock(std::uint64_t scan, std::int64_t unixNanoseconds) {
        static_cast<void>(scan);
        static_cast<void>(unixNanoseconds);
    }
};

// What every writer checks. Throws WriteError naming the file unless `info` describes a run a file can be
// made of: at least one channel, and a paced stream's rate above zero.
void checkWritable(const std::string &path, const RecordingInfo &info);
// Throws WriteError naming the file when scan `first` comes before `next`, the scan due.
void checkScanOrder(const std::string &path, std::uint64_t first, std::uint64_t next);

// Creates the file at `path` in `format` for a run described by `info`: exclusively, or, with `replace`,
// over a file that is there, never through a link (see NewFile). Throws WriteError.
std::unique_ptr<ScanWriter> createWriter(Format format, const std::string &path, const RecordingInfo &info,
                                         bool replace);

} // namespace voltview
