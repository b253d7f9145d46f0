// The library's nine entry points: thin, exception-free wrappers around the process's simulator.
#include "device/Kalvex.h"

#include "simulator/Simulator.h"
#include "simulator/Status.h"

using kalvex_sim::Device;

namespace {

// Finds the device and runs `call` on it before returning, so the lambdas below may capture the
// entry point's parameters by reference. When find() gives null, its status in `st` goes to the
// caller and `call` is never run.
template <typename Call> std::uint32_t onDevice(std::int32_t index, Call call) noexcept {
    try {
        std::uint32_t st = 0;
        // Inside the try because the first use in the process builds the simulator, which may
        // throw; the static in processSimulator() then stays uninitialised and the next call tries
        // again.
        Device *device = kalvex_sim::processSimulator().find(index, st);
        return device ? call(*device) : st;
    } catch (...) {
        // An exception must not cross the C interface, and noexcept would turn one into
        // std::terminate, so it becomes a status here.
        return kalvex_sim::status::NotFunctioning;
    }
}

} // namespace

extern "C" {

uint32_t GetDevices(void) {
    try {
        return kalvex_sim::processSimulator().devices();
    } catch (...) {
        // There is no status to return here, so a failure reads as an empty mask, the same as no
        // device in any slot.
        return 0;
    }
}

uint32_t QueryDeviceInfo(int32_t DeviceIndex, uint32_t *ProductId, uint32_t *NameSize, char *Name,
                         uint32_t *Reserved1, uint32_t *Reserved2) {
    return onDevice(DeviceIndex,
                    [&](Device &d) { return d.queryInfo(ProductId, NameSize, Name, Reserved1, Reserved2); });
}

uint32_t ADC_QueryCal(int32_t DeviceIndex) {
    return onDevice(DeviceIndex, [](Device &d) { return d.queryCal(); });
}

uint32_t ADC_SetCal(int32_t DeviceIndex, const char *Source) {
    return onDevice(DeviceIndex, [&](Device &d) { return d.setCal(Source); });
}

uint32_t ADC_SetConfig(int32_t DeviceIndex, uint8_t *Config, uint32_t *ConfigSize) {
    return onDevice(DeviceIndex, [&](Device &d) { return d.setConfig(Config, ConfigSize); });
}

uint32_t ADC_GetScanV(int32_t DeviceIndex, double *Volts) {
    return onDevice(DeviceIndex, [&](Device &d) { return d.getScanV(Volts); });
}

uint32_t CTR_StartOutputFreq(int32_t DeviceIndex, int32_t CounterIndex, double *Hz) {
    return onDevice(DeviceIndex, [&](Device &d) { return d.startOutputFreq(CounterIndex, Hz); });
}

uint32_t ADC_BulkContinuousCallbackStart(int32_t DeviceIndex, uint32_t BufferSize, uint32_t BufferCount,
                                         uint32_t /*Context: not used by this device*/,
                                         KalvexStreamCallback Callback) {
    return onDevice(DeviceIndex, [&](Device &d) { return d.streamStart(BufferSize, BufferCount, Callback); });
}

uint32_t ADC_BulkContinuousEnd(int32_t DeviceIndex, uint32_t *IOStatus) {
    return onDevice(DeviceIndex, [&](Device &d) { return d.streamEnd(IOStatus); });
}

} // extern "C"
