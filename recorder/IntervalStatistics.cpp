#include "recorder/IntervalStatistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace voltview {

namespace {

// Neumaier's compensated sum: `error` gathers what each addition rounded away.
void addCompensated(double &sum, double &error, double value) {
    const double total = sum + value;
    if (std::fabs(sum) >= std::fabs(value))
        error += (sum - total) + value;
    else
        error += (value - total) + sum;
    sum = total;
}

// Far beyond any run, and safe to multiply by an interval's index.
constexpr std::uint64_t MostIntervalScans = std::uint64_t{1} << 40;

} // namespace

std::optional<std::uint64_t> intervalScans(double seconds, double scanRateHz) {
    const double scans = seconds * scanRateHz;
    // A duration written in decimals may come out a hair short of the one scan it means.
    if (!(scans >= 1.0 - 1e-9))
        return std::nullopt;
    if (scans >= static_cast<double>(MostIntervalScans))
        return MostIntervalScans;
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(scans)));
}

IntervalStatistics::IntervalStatistics(std::string path, const RecordingInfo &info,
                                       std::unique_ptr<ScanWriter> next)
    : path_(std::move(path)), next_(std::move(next)), channels_(static_cast<std::size_t>(info.channels)),
      kind_(info.kind), intervalScans_(std::max<std::uint64_t>(info.statisticsScans, 1)),
      intervalSeconds_(info.statisticsSeconds), scanRateHz_(info.scanRateHz),
      voltsPerCount_(info.voltsPerCount), lowVolts_(info.lowVolts) {
    if (!info.statistics())
        throw WriteError(path_, "a recording of statistics needs an interval above zero");
    if (kind_ == SampleKind::Counts && info.statisticsScans == 0)
        throw WriteError(path_, "an interval of statistics needs at least one scan");
    // The count of 0 V: the squares of the counts' distance from it cannot cancel when they become volts.
    const double zero = voltsPerCount_ != 0.0 ? -lowVolts_ / voltsPerCount_ : 0.0;
    offset_ = std::isfinite(zero) ? static_cast<std::int64_t>(std::clamp(std::round(zero), 0.0, 65535.0)) : 0;
    offsetVolts_ = static_cast<double>(offset_) * voltsPerCount_ + lowVolts_;
    if (kind_ == SampleKind::Counts)
        counts_.resize(channels_);
    else
        volts_.resize(channels_);
    row_.channels.resize(channels_);
}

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
        const std::size_t take = static_cast<std::size_t>(
            std::min<std::uint64_t>(scanCount - i, intervalScans_ - scan % intervalScans_));
        for (const std::uint16_t *count = counts + i * channels_, *end = count + take * channels_;
             count != end;)
            for (CountSums &sums : counts_) {
                const std::uint16_t c = *count++;
                sums.minimum = std::min(sums.minimum, c);
                sums.maximum = std::max(sums.maximum, c);
                const std::int64_t d = std::int64_t{c} - offset_;
                sums.sum += d;
                const auto square = static_cast<std::uint64_t>(d * d);
                sums.squaresLow += square;
                sums.squaresHigh += sums.squaresLow < square ? 1 : 0;
            }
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
    for (std::size_t channel = 0; channel < channels_; ++channel) {
        VoltSums &sums = volts_[channel];
        const double v = volts[channel];
        sums.minimum = std::min(sums.minimum, v);
        sums.maximum = std::max(sums.maximum, v);
        addCompensated(sums.sum, sums.sumError, v);
        addCompensated(sums.squares, sums.squaresError, v * v);
    }
    ++scans_;
    any_ = true;
    nextScan_ = scan + 1;
}

void IntervalStatistics::startInterval(std::uint64_t interval, std::uint64_t firstScan) {
    interval_ = interval;
    firstScan_ = firstScan;
    scans_ = 0;
    std::fill(counts_.begin(), counts_.end(), CountSums{65535, 0, 0, 0, 0});
    constexpr double infinity = std::numeric_limits<double>::infinity();
    std::fill(volts_.begin(), volts_.end(), VoltSums{infinity, -infinity, 0.0, 0.0, 0.0, 0.0});
}

// Hands the interval gathered so far, if it holds a scan, to the format's writer as a row.
void IntervalStatistics::endInterval() {
    if (scans_ == 0)
        return;
    const double n = static_cast<double>(scans_);
    row_.firstScan = firstScan_;
    row_.scans = std::exchange(scans_, 0);
    if (kind_ == SampleKind::Counts) {
        // As every format times a scan: its index over the rate.
        row_.seconds = static_cast<double>(interval_ * intervalScans_) / scanRateHz_;
        for (std::size_t channel = 0; channel < channels_; ++channel) {
            const CountSums &sums = counts_[channel];
            ChannelStatistics &out = row_.channels[channel];
            out.minimum = static_cast<double>(sums.minimum) * voltsPerCount_ + lowVolts_;
            out.maximum = static_cast<double>(sums.maximum) * voltsPerCount_ + lowVolts_;
            const double meanOffset = static_cast<double>(sums.sum) / n;
            const double meanSquare = (std::ldexp(static_cast<double>(sums.squaresHigh), 64) +
                                       static_cast<double>(sums.squaresLow)) /
                                      n;
            out.mean = std::clamp(meanOffset * voltsPerCount_ + offsetVolts_, out.minimum, out.maximum);
            // (count - offset) x volts_per_count + offsetVolts, squared and averaged.
            const double square = meanSquare * voltsPerCount_ * voltsPerCount_ +
                                  2.0 * meanOffset * voltsPerCount_ * offsetVolts_ +
                                  offsetVolts_ * offsetVolts_;
            out.rms = std::sqrt(std::max(square, 0.0));
        }
    } else {
        row_.seconds = static_cast<double>(interval_) * intervalSeconds_;
        for (std::size_t channel = 0; channel < channels_; ++channel) {
            const VoltSums &sums = volts_[channel];
            ChannelStatistics &out = row_.channels[channel];
            out.minimum = sums.minimum;
            out.maximum = sums.maximum;
            // n equal volts may sum to a double that divides back to a neighbour of their value.
            out.mean = std::clamp((sums.sum + sums.sumError) / n, sums.minimum, sums.maximum);
            out.rms = std::sqrt(std::max((sums.squares + sums.squaresError) / n, 0.0));
        }
    }
    next_->writeStatistics(row_);
}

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
