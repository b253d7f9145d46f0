// What the simulated inputs carry and how the ADC turns volts into counts.
#pragma once

#include "core/DeviceFacts.h"

#include <cstdint>

namespace kalvex_sim {

inline constexpr int InputCount = kalvex::InputCount;
inline constexpr int DifferentialCount = kalvex::DifferentialChannelCount;

// A range code: bit 0 bipolar, bit 1 clear = x2, bit 2 clear = x5, bit 3 differential.
struct RangeCode {
    std::uint8_t code;

    constexpr bool bipolar() const { return code & kalvex::BipolarBit; }
    constexpr bool differential() const { return code & kalvex::DifferentialBit; }
    constexpr double gain() const { return kalvex::rangeGain(code); }
    constexpr double lowVolts() const { return bipolar() ? -gain() : 0.0; }
    constexpr double voltsPerCount() const { return (bipolar() ? 2.0 : 1.0) * gain() / 65536.0; }
};

// The count a 16-bit ADC reports for an input of `volts`: nearest step, clipped to the range. NaN reads 0.
std::uint16_t quantise(double volts, RangeCode range);

// The voltage a count stands for; exact in double precision.
double countToVolts(std::uint16_t count, RangeCode range);

// Volts on single-ended input `input` (0..63) at `seconds` after the device appeared. `noise` in [0, 1)
// drives the noisy inputs, so callers choose how often it changes.
double inputVolts(int input, double seconds, double noise);

// Volts of channel `channel` in the given wiring: input c, or input c minus input c + 32.
double channelVolts(int channel, bool differential, double seconds, double noise);

// A repeatable value in [0, 1) from two integers; the noise source.
double hashUnit(std::uint64_t a, std::uint64_t b);

} // namespace kalvex_sim
