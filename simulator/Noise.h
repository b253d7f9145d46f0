// Converter noise: every sample its own Gaussian draw, a pure function of (seed, channel, scan), so that the
// same calls give the same samples and a stream keeps no generator state.
#pragma once

#include <array>
#include <cstdint>

namespace kalvex_sim {

inline constexpr int GaussianTableBits = 12;
using GaussianTable = std::array<float, std::size_t{1} << GaussianTableBits>;

// Equally likely values of the unit normal distribution: its quantiles at the middles of 4096 equal steps of
// probability, symmetric, so their mean is 0, and scaled to an RMS of exactly 1. They reach 3.7 standard
// deviations. A lookup costs about a nanosecond, where an exact transform costs tens.
const GaussianTable &gaussianTable();

// The draws of one scan all follow from its key (a splitmix64 step).
constexpr std::uint64_t noiseScanKey(std::uint64_t seed, std::uint64_t scan) {
    std::uint64_t z = scan * 0x9E3779B97F4A7C15ull + seed * 0xD1B54A32D192ED03ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Where channel `channel`'s draw of the scan keyed `scanKey` stands in the table: one multiply, since the key
// is already mixed.
constexpr std::uint32_t gaussianIndex(std::uint64_t scanKey, int channel) {
    std::uint64_t z = scanKey + static_cast<std::uint64_t>(channel) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 32)) * 0xD6E8FEB86659FD93ull;
    return static_cast<std::uint32_t>(z >> (64 - GaussianTableBits));
}

// One draw of the unit normal distribution.
inline double unitGaussian(std::uint64_t seed, int channel, std::uint64_t scan) {
    return gaussianTable()[gaussianIndex(noiseScanKey(seed, scan), channel)];
}

} // namespace kalvex_sim
