// Rows of statistics instead of every scan: a writer in front of a format's writer that takes the scans,
// gathers each interval's minimum, maximum, mean and RMS of every channel, and hands the format's writer a
// row per interval that holds a scan. The last interval, however short, is written at finish().
#pragma once

#include "recorder/ScanWriter.h"
#include "recorder/history/ChannelSums.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voltview {

// A stream's intervals of `seconds` at `scanRateHz`: the scans in each, at least one. Nullopt when the
// interval is shorter than one scan.
std::optional<std::uint64_t> intervalScans(double seconds, double scanRateHz);

class IntervalStatistics final : public ScanWriter {
public:
    // `info` as the format's writer `next` got it: info.statistics(), and for a stream its statisticsScans.
    IntervalStatistics(std::string path, const RecordingInfo &info, std::unique_ptr<ScanWriter> next);

    void writeCounts(std::uint64_t firstScan, const std::uint16_t *counts, std::size_t scanCount) override;
    void writeVolts(std::uint64_t scan, double seconds, const double *volts) override;
    void flush() override { next_->flush(); }
    void finish(const RecordingSummary &summary) override;
    std::uint64_t scansInFile() const override { return next_->scansInFile(); }
    std::uint64_t bytesOnDisk() const override { return next_->bytesOnDisk(); }
    void writeClock(std::uint64_t scan, std::int64_t unixNanoseconds) override {
        next_->writeClock(scan, unixNanoseconds);
    }

private:
    void checkOrder(std::uint64_t scan);
    void startInterval(std::uint64_t interval, std::uint64_t firstScan);
    void endInterval();

    std::string path_;
    std::unique_ptr<ScanWriter> next_;
    std::size_t channels_;
    SampleKind kind_;
    std::uint64_t intervalScans_;
    double intervalSeconds_;
    double scanRateHz_;
    CountVolts countVolts_;
    std::vector<CountSums> counts_;
    std::vector<VoltSums> volts_;
    std::uint64_t interval_ = 0;
    std::uint64_t firstScan_ = 0;
    std::uint64_t scans_ = 0; // in the interval being gathered
    std::uint64_t nextScan_ = 0;
    bool any_ = false;
    StatisticsRow row_;
};

} // namespace voltview
