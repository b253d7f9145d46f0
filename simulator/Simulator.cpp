/*
 * Holds the devices a configuration describes, resolves caller indices to them, and obtains that
 * configuration from a file or the default. Slots are filled in the constructor and not changed
 * afterwards, so only the OnlyDevice binding needs the mutex.
 */
#include "simulator/Simulator.h"

#include "core/Printable.h"
#include "simulator/Status.h"
#include "simulator/Text.h"
#include "simulator/TextFile.h"

namespace kalvex_sim {

namespace {
constexpr std::size_t MaxConfigFileSize = 1 << 20;
}

Simulator::Simulator(const SimConfig &config, std::shared_ptr<DeviceClock> clock) {
    for (int i = 0; i < SlotCount; ++i)
        if (config.slots[i])
            slots_[i] = std::make_unique<Device>(*config.slots[i], clock);
}

// Slots 0 and 3 filled give 1 | 8 = 9.
std::uint32_t Simulator::devices() const {
    std::uint32_t mask = 0;
    for (int i = 0; i < SlotCount; ++i)
        if (slots_[i])
            mask |= 1u << i;
    return mask;
}

Device *Simulator::find(std::int32_t index, std::uint32_t &status) {
    if (index >= 0 && index < SlotCount) {
        status = slots_[index] ? status::Success : status::NotPresent;
        return slots_[index].get();
    }
    if (index != OnlyDevice) {
        status = status::InvalidParameter;
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    if (only_ < 0) {
        int present = 0;
        for (int i = 0; i < SlotCount; ++i)
            if (slots_[i]) {
                ++present;
                only_ = i;
            }
        if (present != 1) {
            // The loop left only_ at the last filled slot; without this reset the next OnlyDevice
            // call would skip the count and return that slot.
            only_ = -1;
            status = present == 0 ? status::NotPresent : status::InvalidParameter;
            return nullptr;
        }
    }
    status = status::Success;
    // The slot keeps ownership, so the pointer is valid only while this Simulator lives.
    return slots_[only_].get();
}

SimConfig configFromEnvironment(const char *path, std::string &errors) {
    if (!path || !*path)
        return defaultConfig();
    const std::string prefix =
        "kalvex (simulated device): KALVEX_SIM file '" + voltview::printable(path) + "'";
    const std::string suffix = "; no device is presented\n";
    const TextFile file = readTextFile(path, MaxConfigFileSize);
    if (file.outcome != TextFile::Outcome::Read) {
        // The "1 MiB" in the message restates MaxConfigFileSize, so the two must change together.
        errors = prefix + ": " + whyUnread(file, "1 MiB") + suffix;
        return {};
    }
    ParseResult result = parseConfig(file.text);
    if (result.error)
        errors =
            prefix + ", line " + std::to_string(result.error->line) + ": " + result.error->message + suffix;
    return result.config;
}

} // namespace kalvex_sim
