// A scripted, recording stand-in for the device library, linked into the window tests in its place:
// every handler can be driven without a device, threads or timing.
#pragma once

#include "device/Kalvex.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fake_kalvex {

// One call of the library, with what it was given.
struct Call {
    std::string op;
    std::int32_t index = 0;
    std::vector<std::uint8_t> bytes; // ADC_SetConfig: the block as sent
    std::uint32_t configSize = 0;    // ADC_SetConfig: *ConfigSize on entry
    std::string text;                // ADC_SetCal: the source, byte for byte
    std::int32_t counter = -1;       // CTR_StartOutputFreq
    double hz = -1.0;                // CTR_StartOutputFreq: *Hz on entry
    std::uint32_t bufferSize = 0;    // ADC_BulkContinuousCallbackStart
    std::uint32_t bufferCount = 0;
    std::uint32_t context = 0;
    KalvexStreamCallback callback = nullptr;
    bool withName = false;        // QueryDeviceInfo: a name buffer and size were passed
    std::uint32_t nameSizeIn = 0; // QueryDeviceInfo: *NameSize on entry
    std::uint32_t ioStatusIn = 0; // ADC_BulkContinuousEnd: *IOStatus on entry
};

// How QueryDeviceInfo answers for one index.
struct DeviceAnswer {
    std::uint32_t status = 0;
    bool writes = true; // false: the call sets none of its outputs
    std::uint32_t productId = 0x8045;
    std::string name = "AI-64 USB";
    std::optional<std::uint32_t> reportedSize; // the name size written back; the name's length if unset
};

struct Script {
    std::uint32_t mask = 1;
    DeviceAnswer only;                   // QueryDeviceInfo(OnlyDevice, ...)
    std::array<DeviceAnswer, 8> perSlot; // QueryDeviceInfo(slot, ...)
    std::uint32_t queryCal = 0;
    std::uint32_t setCal = 0;
    std::uint32_t setConfig = 0;
    std::uint32_t counter = 0;
    // CTR_StartOutputFreq: when set, the status for the frequency asked, in place of `counter`.
    std::function<std::uint32_t(double hz)> counterFor;
    // ADC_GetScanV: fills the buffer and returns a status; by default channel i reads i / 10 V.
    std::function<std::uint32_t(double *volts)> scan;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t endIoStatus = 0;
    // Runs inside ADC_BulkContinuousEnd before it returns, as the last callbacks of a stream would.
    std::function<void()> duringEnd;
};

Script &script();
std::vector<Call> &calls();
// The names of the calls so far, in order.
std::vector<std::string> ops();
// The default script and no calls.
void reset();

} // namespace fake_kalvex
