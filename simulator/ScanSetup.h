// What the configuration block asks the ADC to do, and how a channel's measurement is made.
#pragma once

#include "simulator/Calibration.h"
#include "simulator/Config.h"
#include "simulator/Noise.h"
#include "simulator/Signals.h"

#include <array>
#include <cstdint>

namespace kalvex_sim {

inline constexpr std::uint32_t ConfigBlockSize = kalvex::ConfigBlockSize;

struct ScanSetup {
    std::array<std::uint8_t, ConfigBlockSize> block{}; // all zero at power-up: channel 0 alone, 0 to 10 V
    int first = 0;
    int last = 0;
    bool differential = false;

    RangeCode range(int channel) const { return RangeCode{block[kalvex::rangeCodeIndex(channel)]}; }
    int channels() const { return last - first + 1; }
};

// Interprets a configuration block: 0, 13 (a range code with bits 4..7 set, or groups that disagree on the
// wiring) or 87 (a channel range that is empty or reaches past the last channel of the wiring).
std::uint32_t decodeConfigBlock(const std::uint8_t *bytes, ScanSetup &out);

// The noise seed of polled scans; each stream of a device takes the next of 1, 2, 3...
inline constexpr std::uint64_t PolledNoiseSeed = 0;

// Everything that turns a channel's input into a count: wiring, calibration, signal kind, converter noise.
struct Measurement {
    ScanSetup setup;
    CorrectionTable effective{}; // the input error and the loaded correction, composed
    SignalKind signal = SignalKind::Waves;
    double noiseCounts = 0.0; // RMS, added before quantisation and clipping; none in the test pattern

    double volts(int channel, double seconds, double noise) const {
        const ChannelCorrection &c = effective[channel];
        return channelVolts(channel, setup.differential, seconds, noise) * c.gain + c.offset;
    }
    // Counts that name their channel and scan, so that order and gaps can be checked.
    static std::uint16_t patternCount(int channel, std::uint64_t scan) {
        return static_cast<std::uint16_t>((channel << 10) | (scan & 1023u));
    }
    // What one conversion of `channel` in polled scan `scan` gives, at `seconds`.
    std::uint16_t polledCount(int channel, double seconds, std::uint64_t scan) const;
};

// Produces the samples of a stream, scan after scan in channel order. The signals move slowly, so they are
// evaluated exactly every 5 ms of signal time (or every scan, at lower rates) and interpolated in between:
// that keeps a sample to a few nanoseconds at any rate. The converter noise is drawn for every sample.
class StreamGenerator {
public:
    StreamGenerator(const Measurement &m, double startSeconds, std::uint64_t noiseSeed);

    // The next n samples, continuing where the last call ended; `rate` is the scan rate in Hz.
    void fill(std::uint16_t *out, std::size_t n, double rate);
    int channels() const { return channels_; }

private:
    // The count (plus one half, so that truncation rounds) of channel position p at `seconds`.
    double countAt(int p, double seconds, std::uint64_t boundary) const;
    void startSegment(double rate);

    Measurement m_;
    std::uint64_t noiseSeed_;
    int channels_;
    int position_ = 0;           // channel position within the current scan
    std::uint64_t scan_ = 0;     // index of the current scan
    std::uint64_t boundary_ = 0; // index of the segment boundary at the end of the current segment
    std::uint64_t segmentScans_ = 0;
    std::uint64_t segmentPos_ = 0;          // scan within the segment
    double seconds_;                        // signal time at the end of the current segment
    std::array<double, InputCount> x0_{};   // count at the segment start, per channel position
    std::array<double, InputCount> dx_{};   // its change per scan
    std::array<double, InputCount> next_{}; // count at the segment end
};

} // namespace kalvex_sim
