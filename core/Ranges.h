#pragma once

// Input ranges of the device: their texts and codes, the channel-range bytes of
// the configuration block, the scale of a channel bar and the conversion of raw
// counts to volts.

#include "core/DeviceFacts.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace voltview {

// One byte as the device takes it; bits 4-7 are always 0.
using RangeCode = std::uint8_t;

inline constexpr int RangeCount = 8;

// Indexed by the position chosen in the range list. Entries 6 and 7 read "Volt"
// and "Volts" as users have always seen them: keep them as they are.
inline constexpr std::array<std::string_view, RangeCount> RangeTexts{
    "0 to 10 Volts", "±10 Volts", "0 to 5 Volts", "±5 Volts",
    "0 to 2 Volts",  "±2 Volts",  "0 to 1 Volt",  "±1 Volts",
};

namespace detail {
constexpr void requireRangePosition(int position) {
    if (position < 0 || position >= RangeCount) {
        throw std::out_of_range("range position must be 0.." + std::to_string(RangeCount - 1) + ", got " +
                                std::to_string(position));
    }
}
} // namespace detail

// Throws std::out_of_range for a position outside 0..7.
constexpr std::string_view rangeText(int position) {
    detail::requireRangePosition(position);
    return RangeTexts[static_cast<std::size_t>(position)];
}

// The list position is itself the span part of the code. Throws std::out_of_range
// for a position outside 0..7.
constexpr RangeCode rangeCode(int position, bool differential) {
    detail::requireRangePosition(position);
    return static_cast<RangeCode>(position | (differential ? kalvex::DifferentialBit : 0));
}

constexpr bool isBipolar(RangeCode code) noexcept {
    return (code & kalvex::BipolarBit) != 0;
}
constexpr bool isDifferential(RangeCode code) noexcept {
    return (code & kalvex::DifferentialBit) != 0;
}

// 1, 2, 5 or 10.
constexpr int rangeGain(RangeCode code) noexcept {
    return kalvex::rangeGain(code);
}

// ---- Channel range in the configuration block ----

inline constexpr int ChannelCount = kalvex::InputCount;
inline constexpr int FirstChannel = 0;

// Differential wiring pairs the inputs, leaving half as many channels.
constexpr int lastChannel(bool differential) noexcept {
    return (differential ? kalvex::DifferentialChannelCount : kalvex::InputCount) - 1;
}

namespace detail {
constexpr void requireChannel(int channel, const char *what) {
    if (channel < 0 || channel >= ChannelCount) {
        throw std::out_of_range(std::string(what) + " must be 0.." + std::to_string(ChannelCount - 1) +
                                ", got " + std::to_string(channel));
    }
}
} // namespace detail

// Low nibbles of both channel numbers: last in the high half of the byte.
// Throws std::out_of_range for a channel outside 0..63.
constexpr std::uint8_t channelRangeLow(int first, int last) {
    detail::requireChannel(first, "first channel");
    detail::requireChannel(last, "last channel");
    return kalvex::channelRangeLowByte({first, last});
}

// Bank (channel div 16) of both channel numbers, laid out as in channelRangeLow.
constexpr std::uint8_t channelRangeHigh(int first, int last) {
    detail::requireChannel(first, "first channel");
    detail::requireChannel(last, "last channel");
    return kalvex::channelRangeHighByte({first, last});
}

// ---- Channel bar ----

// A bar counts in millivolts.
struct BarLimits {
    int minimum;
    int maximum;
    friend constexpr bool operator==(const BarLimits &, const BarLimits &) = default;
};

constexpr BarLimits barLimits(RangeCode code) noexcept {
    const int gain = rangeGain(code);
    return {isBipolar(code) ? -1000 * gain : 0, 1000 * gain};
}

// Writes the bar's limits and then its position (the channel number).
// A bar refuses a maximum below its minimum, so the limits are written one at a
// time in an order that never crosses them, whatever scale the bar had before:
// the new minimum is at most 0 and the old maximum at least 100, and each
// widening step lowers the minimum before raising the maximum.
// Bar needs setMinimum(int), setMaximum(int) and setValue(int).
// Throws std::out_of_range, before any write, for a channel outside 0..63.
template <class Bar> void applyBarScale(Bar &bar, std::uint8_t code, int channel) {
    detail::requireChannel(channel, "channel");
    int minimum = isBipolar(code) ? -1000 : 0;
    bar.setMinimum(minimum);
    int maximum = 1000;
    bar.setMaximum(maximum);
    if ((code & kalvex::NoTimesTwoBit) == 0) {
        minimum *= 2;
        bar.setMinimum(minimum);
        maximum *= 2;
        bar.setMaximum(maximum);
    }
    if ((code & kalvex::NoTimesFiveBit) == 0) {
        minimum *= 5;
        bar.setMinimum(minimum);
        maximum *= 5;
        bar.setMaximum(maximum);
    }
    bar.setValue(channel);
}

// ---- Raw counts ----

namespace detail {
struct CountScale {
    double scale;
    double offset;
};

// Every value here is a small integer times a power of two, and so is
// count * scale (at most 20 significant bits) and its sum with offset: each
// operation is exact, which makes count * scale + offset bit-identical to
// converting step by step (count / 65536, then x2 - 1, x2, x5).
inline constexpr std::array<CountScale, 8> CountScales = [] {
    std::array<CountScale, 8> table{};
    for (unsigned code = 0; code < table.size(); ++code) {
        const auto gain = static_cast<double>(rangeGain(static_cast<RangeCode>(code)));
        const bool bipolar = (code & kalvex::BipolarBit) != 0;
        table[code] = {(bipolar ? 2.0 : 1.0) * gain / 65536.0, bipolar ? -gain : 0.0};
    }
    return table;
}();
} // namespace detail

// Volts for a raw 16-bit count. Only bits 0-2 of the code take part.
constexpr double countToVolts(std::uint16_t count, RangeCode code) noexcept {
    const detail::CountScale &s = detail::CountScales[code & 7u];
    return static_cast<double>(count) * s.scale + s.offset;
}

} // namespace voltview
