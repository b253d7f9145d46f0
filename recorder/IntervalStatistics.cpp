/*
 * Folds incoming scans into running sums per channel and passes one row per interval to the writer
 * behind it. Counts are placed by scan index and polled volts by their time in seconds, and the
 * sample kind fixed at construction decides which of the two write calls is accepted. Both open an
 * interval when none holds a scan or the interval number changes, closing the previous one first.
 * The last interval stays open until finish() writes it, so finish() must follow the last write.
 */
#include "recorder/IntervalStatistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace voltview {

namespace {

// Far beyond any run, and safe to multiply by an interval's index.
constexpr std::uint64_t MostIntervalScans = std::uint64_t{1} << 40;

} // namespace

// Rounds to the nearest whole scan: 0.0025 s at 1000 Hz is 2.5 scans and gives 3, while 0.0004 s
// is 0.4 and gives nullopt. The negated comparison also turns away NaN.
std::optional<std::uint64_t> intervalScans(double seconds, double scanRateHz) {
    const double scans = seconds * scanRateHz;
    // A duration written in decimals may come out a hair short of the one scan it means.
    if (!(scans >= 1.0 - 1e-9))
        return std::nullopt;
    // Capped before llround, whose result is unspecified for values too large for its type.
    if (scans >= static_cast<double>(MostIntervalScans))
        return MostIntervalScans;
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(scans)));
}

// The scan count is raised to at least 1 because writeCounts divides by it. Only the sums of the
// recording's own kind are sized; the other vector stays empty.
IntervalStatistics::IntervalStatistics(std::string path, const RecordingInfo &info,
                                       std::unique_ptr<ScanWriter> next)
    : path_(std::move(path)), next_(std::move(next)), channels_(static_cast<std::size_t>(info.channels)),
      kind_(info.kind), intervalScans_(std::max<std::uint64_t>(info.statisticsScans, 1)),
      intervalSeconds_(info.statisticsSeconds), scanRateHz_(info.scanRateHz),
      countVolts_(info.voltsPerCount, info.lowVolts) {
    if (!info.statistics())
        throw WriteError(path_, "a recording of statistics needs an interval above zero");
    if (kind_ == SampleKind::Counts && info.statisticsScans == 0)
        throw WriteError(path_, "an interval of statistics needs at least one scan");
    if (kind_ == SampleKind::Counts)
        counts_.resize(channels_);
    else
        volts_.resize(channels_);
    row_.channels.resize(channels_);
}

// The first scan may carry any number; from then on each write is checked against the scan after
// the last one taken.
void IntervalStatistics::checkOrder(std::uint64_t scan) {
    if (any_)
        checkScanOrder(path_, scan, nextScan_);
}

void IntervalStatistics::writeCounts(std::uint64_t firstScan, const std::uint16_t *counts,
                                     std::size_t scanCount) {
    if (kind_ != SampleKind::Counts)
        throw WriteError(path_, "a recording of polled scans takes volts, not counts");
    checkOrder(firstScan);
    for (std::size_t i = 0; i < scanCount;) {
        const std::uint64_t scan = firstScan + i;
        const std::uint64_t interval = scan / intervalScans_;
        if (scans_ == 0 || interval != interval_) {
            endInterval();
            startInterval(interval, scan);
        }
        // Takes no more than the rest of the current interval. With 100 scans per interval, a
        // block of 120 from scan 250 gives 50 to interval 2, then 70 to interval 3, which stays
        // open.
        const std::size_t take = static_cast<std::size_t>(
            std::min<std::uint64_t>(scanCount - i, intervalScans_ - scan % intervalScans_));
        const std::int64_t offset = countVolts_.offset();
        for (const std::uint16_t *count = counts + i * channels_, *end = count + take * channels_;
             count != end;)
            for (CountSums &sums : counts_)
                sums.add(*count++, offset);
        scans_ += take;
        i += take;
    }
    if (scanCount > 0) {
        any_ = true;
        nextScan_ = firstScan + scanCount;
    }
}

void IntervalStatistics::writeVolts(std::uint64_t scan, double seconds, const double *volts) {
    if (kind_ != SampleKind::Volts)
        throw WriteError(path_, "a recording of a stream takes counts, not volts");
    checkOrder(scan);
    const double position = seconds / intervalSeconds_;
    std::uint64_t interval = 0;
    // Converting a double beyond the integer's range is undefined, so huge positions are capped;
    // negative or NaN ones stay at 0.
    if (position >= 0x1p63)
        interval = std::uint64_t{1} << 63;
    else if (position > 0.0)
        interval = static_cast<std::uint64_t>(position);
    // A clock that stepped back does not reopen an interval that was written.
    if (scans_ > 0 || any_)
        interval = std::max(interval, interval_);
    if (scans_ == 0 || interval != interval_) {
        endInterval();
        startInterval(interval, scan);
    }
    for (std::size_t channel = 0; channel < channels_; ++channel)
        volts_[channel].add(volts[channel]);
    ++scans_;
    any_ = true;
    nextScan_ = scan + 1;
}

void IntervalStatistics::startInterval(std::uint64_t interval, std::uint64_t firstScan) {
    interval_ = interval;
    firstScan_ = firstScan;
    scans_ = 0;
    std::fill(counts_.begin(), counts_.end(), CountSums{});
    std::fill(volts_.begin(), volts_.end(), VoltSums{});
}

// Hands the interval gathered so far, if it holds a scan, to the format's writer as a row.
void IntervalStatistics::endInterval() {
    if (scans_ == 0)
        return;
    // Cleared before the row is handed on, so if that throws, finish() does not write the same
    // interval again.
    const std::uint64_t scans = std::exchange(scans_, 0);
    // The first scan gathered, which may lie after the interval's start, whereas the row's seconds
    // are that start.
    row_.firstScan = firstScan_;
    row_.scans = scans;
    if (kind_ == SampleKind::Counts)
        // As every format times a scan: its index over the rate.
        row_.seconds = static_cast<double>(interval_ * intervalScans_) / scanRateHz_;
    else
        row_.seconds = static_cast<double>(interval_) * intervalSeconds_;
    for (std::size_t channel = 0; channel < channels_; ++channel) {
        const SumFigures figures = kind_ == SampleKind::Counts ? countVolts_.figures(counts_[channel], scans)
                                                               : volts_[channel].figures(scans);
        row_.channels[channel] = {figures.minimum, figures.maximum, figures.mean, figures.rms};
    }
    next_->writeStatistics(row_);
}

// The writer behind is finished even when the last row fails, and the earlier error is the one
// thrown.
void IntervalStatistics::finish(const RecordingSummary &summary) {
    std::optional<WriteError> error;
    try {
        endInterval();
    } catch (const WriteError &e) {
        error = e;
    }
    try {
        next_->finish(summary);
    } catch (const WriteError &e) {
        if (!error)
            error = e;
    }
    if (error)
        throw *error;
}

} // namespace voltview
