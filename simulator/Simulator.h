// The eight device slots, and the one simulator a process gets through the library's entry points.
#pragma once

#include "simulator/Config.h"
#include "simulator/Device.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kalvex_sim {

class Simulator {
public:
    // Every device takes its time from `clock`.
    explicit Simulator(const SimConfig &config, std::shared_ptr<DeviceClock> clock = systemClock());

    // Bit i set: a device in slot i.
    std::uint32_t devices() const;

    // The device an index names: a slot 0..7, or OnlyDevice, which names the only device present and keeps
    // naming it once it has. Null, with `status` 55 (no such device) or 87 (an index that is neither, or
    // OnlyDevice while several devices are present), when there is none.
    Device *find(std::int32_t index, std::uint32_t &status);

private:
    std::array<std::unique_ptr<Device>, SlotCount> slots_;
    std::mutex mutex_;
    int only_ = -1; // the slot OnlyDevice is bound to
};

// What KALVEX_SIM describes: the default device when it is unset or empty; no device, and one message on
// `errors` (printable, whatever the path and the file hold), when the path names anything but a regular file
// of at most 1 MiB, or the file cannot be read or is malformed.
SimConfig configFromEnvironment(const char *path, std::string &errors);

// The process's simulator, made on first use from KALVEX_SIM (the library's, in ProcessSimulator.cpp).
Simulator &processSimulator();

} // namespace kalvex_sim
