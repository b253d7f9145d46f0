// The configuration block as named fields, and the 21 bytes the device takes.
#pragma once

#include "core/DeviceFacts.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kalvex {

struct ConfigBlock {
    using Bytes = std::array<std::uint8_t, ConfigBlockSize>;

    std::array<std::uint8_t, RangeCodeCount> rangeCodes{}; // bytes 0..15
    // Bytes 16, 17 and 19 mean something to the device alone; each program writes fixed values.
    std::uint8_t byte16 = 0;
    std::uint8_t byte17 = 0;
    std::uint8_t byte19 = 0;
    ChannelRange channels; // bytes 18 and 20; all zero (channel 0 alone) until a program sets them

    void setAllRangeCodes(std::uint8_t code) { rangeCodes.fill(code); }
    std::uint8_t rangeCodeFor(int channel) const { return rangeCodes[rangeCodeIndex(channel)]; }

    Bytes bytes() const {
        Bytes b{};
        std::copy(rangeCodes.begin(), rangeCodes.end(), b.begin());
        b[16] = byte16;
        b[17] = byte17;
        b[ChannelRangeLowByte] = channelRangeLowByte(channels);
        b[19] = byte19;
        b[ChannelRangeHighByte] = channelRangeHighByte(channels);
        return b;
    }
};

} // namespace kalvex
