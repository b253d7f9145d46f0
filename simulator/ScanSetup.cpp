#include "ScanSetup.h"

#include "Status.h"

#include <algorithm>
#include <cmath>

namespace kalvex_sim {

std::uint32_t decodeConfigBlock(const std::uint8_t *bytes, ScanSetup &out) {
    ScanSetup s;
    std::copy_n(bytes, ConfigBlockSize, s.block.begin());
    s.differential = s.block[0] & 8u;
    for (int g = 0; g < 16; ++g)
        if ((s.block[g] & 0xF0u) || bool(s.block[g] & 8u) != s.differential)
            return status::InvalidData;
    s.first = (s.block[18] & 0x0F) | ((s.block[20] & 0x0F) << 4);
    s.last = (s.block[18] >> 4) | ((s.block[20] >> 4) << 4);
    const int lastChannel = s.differential ? DifferentialCount - 1 : InputCount - 1;
    if (s.first > s.last || s.last > lastChannel)
        return status::InvalidParameter;
    out = s;
    return status::Success;
}

StreamGenerator::StreamGenerator(const Measurement &m, double startSeconds)
    : m_(m), channels_(m.setup.channels()), seconds_(startSeconds) {}

void StreamGenerator::startSegment(double rate) {
    segmentScans_ = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(rate / 1000.0));
    const double end = seconds_ + segmentScans_ / rate;
    for (int p = 0; p < channels_; ++p) {
        const int channel = m_.setup.first + p;
        const RangeCode range = m_.setup.range(channel);
        const double noise = hashUnit(channel, segment_);
        const double v0 = m_.volts(channel, seconds_, noise);
        const double v1 = m_.volts(channel, end, noise);
        x0_[p] = (v0 - range.lowVolts()) / range.voltsPerCount() + 0.5;
        dx_[p] = (v1 - v0) / range.voltsPerCount() / static_cast<double>(segmentScans_);
    }
    seconds_ = end;
    segmentPos_ = 0;
    ++segment_;
}

void StreamGenerator::fill(std::uint16_t *out, std::size_t n, double rate) {
    for (std::size_t i = 0; i < n; ++i) {
        if (m_.signal == SignalKind::TestPattern) {
            out[i] = Measurement::patternCount(m_.setup.first + position_, scan_);
        } else {
            if (position_ == 0 && segmentPos_ == segmentScans_)
                startSegment(rate);
            const double x = x0_[position_] + dx_[position_] * static_cast<double>(segmentPos_);
            out[i] = !(x >= 1.0) ? 0 : x >= 65535.0 ? 65535 : static_cast<std::uint16_t>(x);
        }
        if (++position_ == channels_) {
            position_ = 0;
            ++scan_;
            ++segmentPos_;
        }
    }
}

} // namespace kalvex_sim
