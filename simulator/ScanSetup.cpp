/*
 * Checks a configuration block and turns channel voltages into 16-bit counts, for polled
 * conversions and for streams. Both paths take volts from Measurement::volts(), but a polled count
 * evaluates the signal each time, while StreamGenerator interpolates between segment ends. fill()
 * carries its scan and segment position from call to call and takes no lock, so calls on one
 * generator must not overlap.
 */
#include "simulator/ScanSetup.h"

#include "simulator/Status.h"

#include <algorithm>
#include <cmath>

namespace kalvex_sim {

std::uint32_t decodeConfigBlock(const std::uint8_t *bytes, ScanSetup &out) {
    ScanSetup s;
    std::copy_n(bytes, ConfigBlockSize, s.block.begin());
    s.differential = s.block[0] & kalvex::DifferentialBit;
    // Each group must repeat group 0's wiring bit: with 0x08 in byte 0, a 0x00 in a later group is
    // rejected.
    for (std::size_t g = 0; g < kalvex::RangeCodeCount; ++g)
        if ((s.block[g] & ~kalvex::RangeCodeBits) ||
            bool(s.block[g] & kalvex::DifferentialBit) != s.differential)
            return status::InvalidData;
    const kalvex::ChannelRange channels = kalvex::decodeChannelRange(s.block[kalvex::ChannelRangeLowByte],
                                                                     s.block[kalvex::ChannelRangeHighByte]);
    s.first = channels.first;
    s.last = channels.last;
    const int lastChannel = s.differential ? DifferentialCount - 1 : InputCount - 1;
    if (s.first > s.last || s.last > lastChannel)
        return status::InvalidParameter;
    // Assigned only after the checks, so a rejected block leaves the caller's setup as it was.
    out = s;
    return status::Success;
}

std::uint16_t Measurement::polledCount(int channel, double seconds, std::uint64_t scan) const {
    if (signal == SignalKind::TestPattern)
        return patternCount(channel, scan);
    const RangeCode range = setup.range(channel);
    const double noise =
        noiseCounts > 0.0 ? noiseCounts * unitGaussian(PolledNoiseSeed, channel, scan) * range.voltsPerCount()
                          : 0.0;
    return quantise(volts(channel, seconds, hashUnit(channel, scan)) + noise, range);
}

// Only next_ is filled here: both segment counters start at 0, so the first fill() of a wave
// stream calls startSegment(), which moves these values to x0_.
StreamGenerator::StreamGenerator(const Measurement &m, double startSeconds, std::uint64_t noiseSeed)
    : m_(m), noiseSeed_(noiseSeed), channels_(m.setup.channels()), seconds_(startSeconds) {
    for (int p = 0; p < channels_; ++p)
        next_[p] = countAt(p, seconds_, 0);
}

double StreamGenerator::countAt(int p, double seconds, std::uint64_t boundary) const {
    const int channel = m_.setup.first + p;
    const RangeCode range = m_.setup.range(channel);
    const double v = m_.volts(channel, seconds, hashUnit(channel, boundary));
    // Left unclipped so that interpolation can follow a signal past the range's edge; 5 V on a 0
    // to 10 V range gives 32768.5.
    return (v - range.lowVolts()) / range.voltsPerCount() + 0.5;
}

void StreamGenerator::startSegment(double rate) {
    // At 10000 Hz a segment is 50 scans; at 100 Hz the product 0.5 truncates to 0 and max() makes
    // it 1, which keeps the slope's divisor above zero. A new rate takes effect only here, at a
    // segment's start.
    segmentScans_ = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(rate * 0.005));
    seconds_ += static_cast<double>(segmentScans_) / rate;
    ++boundary_;
    for (int p = 0; p < channels_; ++p) {
        x0_[p] = next_[p];
        next_[p] = countAt(p, seconds_, boundary_);
        dx_[p] = (next_[p] - x0_[p]) / static_cast<double>(segmentScans_);
    }
    segmentPos_ = 0;
}

namespace {

// Truncation rounds, as the counts carry their extra half; NaN reads 0, like any value below the range.
std::uint16_t clippedCount(double x) {
    x = x > 0.0 ? x : 0.0;
    x = x < 65535.0 ? x : 65535.0;
    return static_cast<std::uint16_t>(static_cast<int>(x));
}

} // namespace

void StreamGenerator::fill(std::uint16_t *out, std::size_t n, double rate) {
    const GaussianTable &gaussian = gaussianTable();
    const double noise = m_.noiseCounts;
    for (std::size_t i = 0; i < n;) {
        if (position_ == 0 && segmentPos_ == segmentScans_ && m_.signal == SignalKind::Waves)
            startSegment(rate);
        // The rest of the current scan, or of the block: a plain loop over channels that the compiler
        // can keep tight.
        const auto count = static_cast<int>(std::min<std::size_t>(n - i, channels_ - position_));
        std::uint16_t *o = out + i;
        if (m_.signal == SignalKind::TestPattern) {
            for (int k = 0; k < count; ++k)
                o[k] = Measurement::patternCount(m_.setup.first + position_ + k, scan_);
        } else {
            const double m = static_cast<double>(segmentPos_);
            const double *x0 = x0_.data() + position_;
            const double *dx = dx_.data() + position_;
            if (noise > 0.0) {
                // Derived from the scan index, so a scan split over two blocks gets the same draws
                // as an unsplit one.
                const std::uint64_t key = noiseScanKey(noiseSeed_, scan_);
                const int channel = m_.setup.first + position_;
                for (int k = 0; k < count; ++k)
                    o[k] =
                        clippedCount(x0[k] + dx[k] * m + noise * gaussian[gaussianIndex(key, channel + k)]);
            } else {
                for (int k = 0; k < count; ++k)
                    o[k] = clippedCount(x0[k] + dx[k] * m);
            }
        }
        i += static_cast<std::size_t>(count);
        // A block may end inside a scan: with 3 channels and n = 4, position_ stays at 1 and the
        // next call starts at the second channel.
        position_ += count;
        if (position_ == channels_) {
            position_ = 0;
            ++scan_;
            ++segmentPos_;
        }
    }
}

} // namespace kalvex_sim
