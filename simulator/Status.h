// Statuses the simulated library returns: Windows-style error numbers, as device libraries of this kind do.
#pragma once

#include <cstdint>

namespace kalvex_sim::status {
inline constexpr std::uint32_t Success = 0;
inline constexpr std::uint32_t FileNotFound = 2;
inline constexpr std::uint32_t AccessDenied = 5;
inline constexpr std::uint32_t InvalidData = 13;
inline constexpr std::uint32_t NotFunctioning = 31;
inline constexpr std::uint32_t NotSupported = 50;
inline constexpr std::uint32_t NotPresent = 55;
inline constexpr std::uint32_t InvalidParameter = 87;
inline constexpr std::uint32_t Busy = 170;
} // namespace kalvex_sim::status
