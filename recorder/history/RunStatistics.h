// Each channel's minimum, maximum, mean, RMS and peak-to-peak, in volts, over every scan since the start or
// reset(): a stream's counts summed exactly in integers, polled volts with compensated sums. (Not named
// ChannelStatistics: that is a recording's row of one channel.)
#pragma once

#include "core/Ranges.h"
#include "recorder/history/ChannelSums.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace voltview {

// Every figure is NaN while scans is 0.
struct ChannelFigures {
    std::uint64_t scans = 0;
    double minimum = 0.0;
    double maximum = 0.0;
    double mean = 0.0;
    double rms = 0.0;
    double peakToPeak = 0.0;
};

template <class Sample> class RunStatistics {
public:
    // A stream's counts, in range `code` on every channel; `channels` 1..64.
    RunStatistics(int channels, RangeCode code) requires std::same_as<Sample, std::uint16_t>;
    // Polled volts.
    explicit RunStatistics(int channels) requires std::same_as<Sample, double>;

    int channels() const noexcept { return static_cast<int>(sums_.size()); }
    // `scans` whole scans, channels() samples each.
    void add(const Sample *samples, std::size_t scans);
    void reset();
    // Throws std::out_of_range for a channel outside 0..channels() - 1.
    ChannelFigures figures(int channel) const;

private:
    using Sums = std::conditional_t<std::same_as<Sample, std::uint16_t>, CountSums, VoltSums>;

    std::vector<Sums> sums_;
    std::uint64_t scans_ = 0;
    CountVolts countVolts_;
};

extern template class RunStatistics<std::uint16_t>;
extern template class RunStatistics<double>;

} // namespace voltview
