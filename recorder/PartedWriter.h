// A run recorded in parts: each a complete file of its format, made through the format's own writer, closed
// and synced before the next one begins. A part ends on time (a fixed number of scans of a paced stream; a
// polled scan's seconds) or once its file holds so many bytes, and only the newest parts may be kept.
#pragma once

#include "recorder/RecordingPlan.h"
#include "recorder/ScanWriter.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <sys/types.h>

namespace voltview {

// The name of part `part` (from 1) of the recording named `path`: "run.csv" gives "run-part000001.csv".
// Six digits sort in time order up to part 999999; later parts take more digits.
std::string partPath(const std::string &path, std::uint64_t part);
// Whether a part of a recording named `path` is there: any file named as partPath() names them.
bool anyPartThere(const std::string &path);

class PartedWriter final : public ScanWriter {
public:
    // Makes the file of a part at `path`, for the run `info` describes (its part, start and first scan set).
    using MakePart =
        std::function<std::unique_ptr<ScanWriter>(const std::string &path, const RecordingInfo &)>;
    // Runs before each part after the first is made; may throw WriteError, and the part before stays open.
    using BeforePart = std::function<void()>;
    // A pair of clocks as writeClock() takes it, for the start of each part after the first.
    struct ClockPair {
        std::uint64_t scan = 0;
        std::int64_t unixNanoseconds = 0;
    };
    using ClockNow = std::function<ClockPair()>;

    // Makes the first part. Throws WriteError.
    PartedWriter(std::string path, const RecordingInfo &info, const RecordingPlan &plan, MakePart makePart,
                 ClockNow clockNow, BeforePart beforePart = {});
    ~PartedWriter() override;

    void writeCounts(std::uint64_t firstScan, const std::uint16_t *counts, std::size_t scanCount) override;
    void writeVolts(std::uint64_t scan, double seconds, const double *volts) override;
    // A row goes whole into the part of its first scan.
    void writeStatistics(const StatisticsRow &row) override;
    void flush() override;
    void finish(const RecordingSummary &summary) override;
    std::uint64_t scansInFile() const override;
    // The parts kept and the part being written.
    std::uint64_t bytesOnDisk() const override;
    void writeClock(std::uint64_t scan, std::int64_t unixNanoseconds) override;

    std::uint32_t parts() const { return parts_; }
    std::uint32_t partsKept() const;

    // How many scans from `scan` (a polled one taken `seconds` after the start) the part being written takes
    // before the next part must begin; 0: the next part begins with `scan`. Every kind of row goes through
    // it.
    std::uint64_t roomInPart(std::uint64_t scan, double seconds) const;

private:
    // The part that takes what starts at `firstScan` (taken `seconds` after the start, when polled): the one
    // being written, or the next, begun here. After writing to it, wrote() says what went in.
    ScanWriter &partFor(std::uint64_t firstScan, double seconds);
    void openPart(bool startKnown, std::uint64_t start, const std::string &startUtc);
    void nextPart(std::uint64_t scan);
    void wrote(std::uint64_t scan, std::uint64_t count, double seconds);
    void finishPart(const RecordingSummary &summary);
    void dropOldParts();

    struct Done {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
        std::uint64_t bytes = 0;
    };

    const std::string path_;
    RecordingInfo info_;
    const RecordingPlan plan_;
    const MakePart makePart_;
    const ClockNow clockNow_;
    const BeforePart beforePart_;
    std::uint64_t partScans_ = 0; // a paced stream's scans in a part split on time; 0: no split on time

    std::unique_ptr<ScanWriter> current_;
    std::string currentPath_;
    std::uint32_t parts_ = 0;
    Done made_;               // the part being written, as it was made
    bool startKnown_ = false; // the part being written starts at partStart_, or at its first scan
    std::uint64_t partStart_ = 0;
    std::uint64_t partEnd_ = std::numeric_limits<std::uint64_t>::max(); // a paced part's end on time
    double partEndSeconds_ = 0.0;                                       // a polled part's end on time
    std::uint64_t partScansWritten_ = 0;
    std::uint64_t scansInDoneParts_ = 0;
    std::uint64_t droppedInDoneParts_ = 0;
    std::deque<Done> done_; // the completed parts still on the disk, oldest first
};

} // namespace voltview
