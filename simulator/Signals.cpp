#include "simulator/Signals.h"

#include <cmath>
#include <numbers>

namespace kalvex_sim {

std::uint16_t quantise(double volts, RangeCode range) {
    const double x = (volts - range.lowVolts()) / range.voltsPerCount() + 0.5;
    if (!(x >= 1.0)) // also catches NaN
        return 0;
    if (x >= 65535.0)
        return 65535;
    return static_cast<std::uint16_t>(x);
}

double countToVolts(std::uint16_t count, RangeCode range) {
    double v = count / 65536.0;
    if (range.bipolar())
        v = v * 2.0 - 1.0;
    if (!(range.code & kalvex::NoTimesTwoBit))
        v = v * 2.0;
    if (!(range.code & kalvex::NoTimesFiveBit))
        v = v * 5.0;
    return v;
}

double hashUnit(std::uint64_t a, std::uint64_t b) {
    // splitmix64 finaliser over both inputs
    std::uint64_t z = a * 0x9E3779B97F4A7C15ull + b + 0x632BE59BD9B14E05ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

namespace {

double fraction(double x) {
    return x - std::floor(x);
}

} // namespace

// Eight shapes repeat across the inputs; each group of eight has its own scale, so that every range shows
// some inputs in full and some clipped. Inputs 32..63 are the negative leads of the differential pairs and
// carry their own frequencies and levels, so every differential channel differs from its single-ended one.
double inputVolts(int input, double seconds, double noise) {
    static constexpr double scales[4] = {1.0, 0.5, 0.2, 0.1};
    const double s = scales[(input / 8) % 4];
    const bool upper = input >= 32;
    const double t = seconds;
    const double twoPi = 2.0 * std::numbers::pi;
    switch (input % 8) {
    case 0:
        return s * (5.0 + 3.5 * std::sin(twoPi * (0.11 + 0.013 * input) * t + 0.7 * input));
    case 1: {
        const double p = fraction((0.07 + 0.011 * input) * t);
        return s * (1.0 + 8.0 * (p < 0.5 ? 2.0 * p : 2.0 - 2.0 * p));
    }
    case 2:
        return s * (0.5 + 9.0 * fraction((0.05 + 0.009 * input) * t));
    case 3:
        return s * (fraction((0.2 + 0.01 * input) * t) < 0.5 ? 8.0 : 2.0);
    case 4:
        return s * (upper ? 2.5 : 7.5);
    case 5:
        return s * (upper ? 1.0 + 0.3 * (noise - 0.5) : 5.0 + 0.8 * (noise - 0.5));
    case 6:
        return s * (upper ? 4.0 : 8.0) * std::sin(twoPi * (0.09 + 0.012 * input) * t);
    default:
        return s * (upper ? -2.5 : -7.5);
    }
}

double channelVolts(int channel, bool differential, double seconds, double noise) {
    const double v = inputVolts(channel, seconds, noise);
    if (!differential)
        return v;
    return v - inputVolts(channel + DifferentialCount, seconds, noise);
}

} // namespace kalvex_sim
