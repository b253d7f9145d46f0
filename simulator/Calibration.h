// Calibration: the per-channel correction the device applies to what it measures.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kalvex_sim {

// corrected = measured * gain + offset
struct ChannelCorrection {
    double gain = 1.0;
    double offset = 0.0;
};
using CorrectionTable = std::array<ChannelCorrection, 64>;

inline constexpr std::size_t MaxCalibrationFileSize = 64 * 1024;

// The text of a calibration file; nullopt when it is malformed.
std::optional<CorrectionTable> parseCalibration(std::string_view text);

// Reads and parses a calibration file: 0, 2 (missing), 5 (unreadable, or not a regular file) or 13
// (malformed, or larger than MaxCalibrationFileSize). Never waits on what the path names. `out` changes only
// on 0.
std::uint32_t loadCalibrationFile(const char *path, CorrectionTable &out);

// The error that input `input` of this simulated device has before correction: measured = v * gain + offset.
ChannelCorrection inputError(int input);

} // namespace kalvex_sim
