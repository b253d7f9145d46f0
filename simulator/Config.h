// The simulated devices and their faults, as declared by the KALVEX_SIM file.
#pragma once

#include "core/DeviceFacts.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalvex_sim {

inline constexpr int SlotCount = kalvex::SlotCount;
inline constexpr std::size_t MaxNameLength = 1024;

// The operations that return a status can be told to fail.
using kalvex::Operation;
using kalvex::OperationCount;

enum class SignalKind { Waves, TestPattern };

// Converter noise in counts RMS, like a real 16-bit converter of this kind: the last digits move.
inline constexpr double DefaultNoiseCounts = 1.5;
inline constexpr double MaxNoiseCounts = 65535.0;

struct DeviceSpec {
    std::uint32_t productId = 0x8045;
    std::string name = "AI-64 USB (simulated)";
    bool calibration = true;
    SignalKind signal = SignalKind::Waves;
    double noise = DefaultNoiseCounts;                      // counts RMS, the same in every range
    std::array<std::uint32_t, OperationCount> failStatus{}; // 0: the operation works
    std::optional<std::uint64_t> scanFailAfter;
    std::uint32_t scanFailStatus = 31;
    std::optional<std::uint64_t> streamEndAfter;
    std::uint32_t streamIoStatus = 0;
};

struct SimConfig {
    std::array<std::optional<DeviceSpec>, SlotCount> slots;
};

struct ConfigError {
    int line = 0;
    std::string message;
};

struct ParseResult {
    SimConfig config; // no device at all when there is an error
    std::optional<ConfigError> error;
};

// One device in slot 0, of an accepted kind, with calibration: what a user sees with no configuration.
SimConfig defaultConfig();

// Parses the INI-style text of a KALVEX_SIM file; never throws on bad input.
ParseResult parseConfig(std::string_view text);

} // namespace kalvex_sim
