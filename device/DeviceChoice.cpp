/*
 * Finds devices without any window, either through one query for the only device or by reading the
 * library's mask and querying each slot whose bit is set.
 */
#include "device/DeviceChoice.h"

#include "device/Kalvex.h"

#include <algorithm>

namespace voltview {

namespace {
constexpr std::uint32_t NameBufferSize = 256;
}

bool isAcceptedProduct(std::uint32_t productId) {
    return (productId >= 0x8045u && productId <= 0x8049u) || (productId >= 0x8145u && productId <= 0x8149u);
}

SlotScan scanSlots() {
    // Value-initialised, so an absent slot keeps an empty name, product id 0 and usable false.
    SlotScan slots{};
    const std::uint32_t mask = GetDevices();
    for (int i = 0; i < kalvex::SlotCount; ++i) {
        SlotInfo &slot = slots[static_cast<std::size_t>(i)];
        slot.present = ((mask >> i) & 1u) != 0;
        if (!slot.present)
            continue;
        std::uint32_t nameSize = NameBufferSize;
        std::array<char, NameBufferSize> name{};
        slot.status = QueryDeviceInfo(i, &slot.productId, &nameSize, name.data(), nullptr, nullptr);
        // The library may report a size beyond the buffer, or end the name early with a NUL.
        const auto end = std::find(name.begin(), name.begin() + std::min(nameSize, NameBufferSize), '\0');
        // A reported size of 300 is cut to 256, so the copy stays inside the buffer.
        slot.name.assign(name.begin(), end);
        slot.usable = isAcceptedProduct(slot.productId);
    }
    return slots;
}

std::optional<std::int32_t> onlyAcceptedDevice() {
    std::uint32_t productId = 0;
    // A zero status alone is not enough; the product id must be accepted too.
    if (QueryDeviceInfo(OnlyDevice, &productId, nullptr, nullptr, nullptr, nullptr) == 0 &&
        isAcceptedProduct(productId))
        return OnlyDevice;
    return std::nullopt;
}

} // namespace voltview
