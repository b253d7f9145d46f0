// One channel's running sums, from which its minimum, maximum, mean and RMS follow: the run's statistics and
// each interval's of a recording gather them the same way. A stream's counts are summed exactly in integers,
// offset by the count nearest 0 V so that the squares do not cancel when they become volts; polled volts
// with Neumaier's compensated sums.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace voltview {

// Figures in volts of one channel over some scans.
struct SumFigures {
    double minimum = 0.0;
    double maximum = 0.0;
    double mean = 0.0;
    double rms = 0.0;
};

// A count's distance from the offset, summed with its square: 128 bits, which no run fills.
struct CountSums {
    std::uint16_t minimum = 65535;
    std::uint16_t maximum = 0;
    std::int64_t sum = 0; // of count - offset
    std::uint64_t squaresLow = 0;
    std::uint64_t squaresHigh = 0;

    void add(std::uint16_t count, std::int64_t offset) noexcept {
        minimum = std::min(minimum, count);
        maximum = std::max(maximum, count);
        const std::int64_t d = std::int64_t{count} - offset;
        sum += d;
        const auto square = static_cast<std::uint64_t>(d * d);
        squaresLow += square;
        squaresHigh += squaresLow < square ? 1 : 0;
    }
};

// Counts as volts: count x voltsPerCount + lowVolts.
class CountVolts {
public:
    CountVolts(double voltsPerCount, double lowVolts) : voltsPerCount_(voltsPerCount), lowVolts_(lowVolts) {
        const double zero = voltsPerCount != 0.0 ? -lowVolts / voltsPerCount : 0.0;
        offset_ =
            std::isfinite(zero) ? static_cast<std::int64_t>(std::clamp(std::round(zero), 0.0, 65535.0)) : 0;
        offsetVolts_ = volts(static_cast<std::uint16_t>(offset_));
    }

    // The count nearest 0 V, which CountSums::add takes as its offset.
    std::int64_t offset() const noexcept { return offset_; }
    double volts(std::uint16_t count) const noexcept {
        return static_cast<double>(count) * voltsPerCount_ + lowVolts_;
    }

    // The figures of `scans` counts, at least one, summed with offset().
    SumFigures figures(const CountSums &sums, std::uint64_t scans) const noexcept {
        const double n = static_cast<double>(scans);
        SumFigures out;
        out.minimum = volts(sums.minimum);
        out.maximum = volts(sums.maximum);
        const double meanOffset = static_cast<double>(sums.sum) / n;
        const double meanSquare =
            (std::ldexp(static_cast<double>(sums.squaresHigh), 64) + static_cast<double>(sums.squaresLow)) /
            n;
        out.mean = std::clamp(meanOffset * voltsPerCount_ + offsetVolts_, out.minimum, out.maximum);
        // (count - offset) x voltsPerCount + offsetVolts, squared and averaged.
        const double square = meanSquare * voltsPerCount_ * voltsPerCount_ +
                              2.0 * meanOffset * voltsPerCount_ * offsetVolts_ + offsetVolts_ * offsetVolts_;
        out.rms = std::sqrt(std::max(square, 0.0));
        return out;
    }

private:
    double voltsPerCount_;
    double lowVolts_;
    std::int64_t offset_;
    double offsetVolts_; // 0 in the ranges of this device
};

struct VoltSums {
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    double sum = 0.0;
    double sumError = 0.0;
    double squares = 0.0;
    double squaresError = 0.0;

    void add(double v) noexcept {
        minimum = std::min(minimum, v);
        maximum = std::max(maximum, v);
        addCompensated(sum, sumError, v);
        addCompensated(squares, squaresError, v * v);
    }

    // The figures of `scans` volts, at least one.
    SumFigures figures(std::uint64_t scans) const noexcept {
        const double n = static_cast<double>(scans);
        SumFigures out;
        out.minimum = minimum;
        out.maximum = maximum;
        // n equal volts may sum to a double that divides back to a neighbour of their value. Volts that were
        // all NaN have no extremes, and a NaN mean.
        const double mean = (sum + sumError) / n;
        out.mean = minimum <= maximum ? std::clamp(mean, minimum, maximum) : mean;
        out.rms = std::sqrt(std::max((squares + squaresError) / n, 0.0));
        return out;
    }

private:
    // `error` gathers what each addition rounded away.
    static void addCompensated(double &total, double &error, double value) noexcept {
        const double t = total + value;
        if (std::fabs(total) >= std::fabs(value))
            error += (total - t) + value;
        else
            error += (value - t) + total;
        total = t;
    }
};

} // namespace voltview
