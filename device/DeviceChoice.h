// Which device the programs use, as the window's dialog and the command line both settle it: the one the
// library names when it is of an accepted kind, or a slot the user picks from the eight, each scanned the
// same way for both.
#pragma once

#include "core/DeviceFacts.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace voltview {

// Whether the programs work with a device of this product id.
bool isAcceptedProduct(std::uint32_t productId);

// One slot as a scan found it.
struct SlotInfo {
    bool present = false;     // its bit was set in the library's mask
    std::uint32_t status = 0; // QueryDeviceInfo's, which the dialog does not read
    std::uint32_t productId = 0;
    std::string name;    // the bytes the library reported, up to its size or a NUL
    bool usable = false; // present, of an accepted kind
};

using SlotScan = std::array<SlotInfo, kalvex::SlotCount>;

// The library's mask of present devices (bits 0..7), then each present slot's product id and name. Before
// each query the outputs hold defined values (product id 0, an empty name), since the library may set none
// of them whatever its status.
SlotScan scanSlots();

// OnlyDevice when the library names the only device present and it is of an accepted kind; none when a slot
// must be chosen.
std::optional<std::int32_t> onlyAcceptedDevice();

} // namespace voltview
