/*
 * Gathers running sums per channel and turns them into volts only when figures are asked for.
 * Samples arrive interleaved, one per channel in each scan, so a single scan count serves as the
 * divisor for every channel. Counts and polled volts share the code, and the sample type picks the
 * kind of sums at compile time.
 */
#include "recorder/history/RunStatistics.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace voltview {

namespace {

std::size_t checkedChannels(int channels) {
    // Checked while sums_ is being initialized, so a negative count throws before it could convert
    // to a huge vector size.
    if (channels < 1 || channels > 64)
        throw std::invalid_argument("statistics of 1 to 64 channels, not " + std::to_string(channels));
    return static_cast<std::size_t>(channels);
}

} // namespace

template <class Sample>
RunStatistics<Sample>::RunStatistics(int channels,
                                     RangeCode code) requires std::same_as<Sample, std::uint16_t>
    : sums_(checkedChannels(channels)),
      countVolts_(detail::CountScales[code & 7u].scale, detail::CountScales[code & 7u].offset) {}

template <class Sample>
RunStatistics<Sample>::RunStatistics(int channels) requires std::same_as<Sample, double>
    : sums_(checkedChannels(channels)), countVolts_(1.0, 0.0) {}

template <class Sample> void RunStatistics<Sample>::add(const Sample *samples, std::size_t scans) {
    const Sample *end = samples + scans * sums_.size();
    if constexpr (std::same_as<Sample, std::uint16_t>) {
        // figures() undoes this same offset through countVolts_, so both must use one value.
        const std::int64_t offset = countVolts_.offset();
        while (samples != end)
            for (CountSums &sums : sums_)
                sums.add(*samples++, offset);
    } else {
        // With 2 channels and 3 scans, samples 0, 2 and 4 go to channel 0.
        while (samples != end)
            for (VoltSums &sums : sums_)
                sums.add(*samples++);
    }
    scans_ += scans;
}

template <class Sample> void RunStatistics<Sample>::reset() {
    std::fill(sums_.begin(), sums_.end(), Sums{});
    scans_ = 0;
}

template <class Sample> ChannelFigures RunStatistics<Sample>::figures(int channel) const {
    if (channel < 0 || channel >= channels())
        throw std::out_of_range("channel " + std::to_string(channel) + " of statistics of " +
                                std::to_string(channels()) + " channels");
    // Returns before the sums' figures would divide by zero scans.
    if (scans_ == 0) {
        constexpr double none = std::numeric_limits<double>::quiet_NaN();
        return {0, none, none, none, none, none};
    }
    const Sums &sums = sums_[static_cast<std::size_t>(channel)];
    SumFigures f;
    if constexpr (std::same_as<Sample, std::uint16_t>)
        f = countVolts_.figures(sums, scans_);
    else
        f = sums.figures(scans_);
    // NaN volts leave the extremes at their starting infinities, minimum above maximum.
    if (!(f.minimum <= f.maximum)) {
        // Volts that were all NaN.
        constexpr double none = std::numeric_limits<double>::quiet_NaN();
        return {scans_, none, none, f.mean, f.rms, none};
    }
    return {scans_, f.minimum, f.maximum, f.mean, f.rms, f.maximum - f.minimum};
}

template class RunStatistics<std::uint16_t>;
template class RunStatistics<double>;

} // namespace voltview
