/*
 * Answers the device library's C calls from a script and logs each call, so a test sets the
 * replies, runs the code it tests and then looks at what was asked. The script and the log are
 * shared by the whole process and outlive a test, so a test that relies on either calls reset()
 * first. Each entry point logs its call before it answers, so a call scripted to fail is logged
 * too.
 */
#include "tests/fakes/FakeKalvex.h"

#include <algorithm>
#include <cstring>

namespace fake_kalvex {

namespace {
Script theScript;
std::vector<Call> theCalls;

// The reference points into the log and may dangle once another call is recorded, so callers fill
// in their fields at once.
Call &record(const char *op, std::int32_t index) {
    theCalls.push_back(Call{});
    theCalls.back().op = op;
    theCalls.back().index = index;
    return theCalls.back();
}
} // namespace

Script &script() {
    return theScript;
}
std::vector<Call> &calls() {
    return theCalls;
}

std::vector<std::string> ops() {
    std::vector<std::string> names;
    for (const Call &c : theCalls)
        names.push_back(c.op);
    return names;
}

void reset() {
    theScript = Script{};
    theCalls.clear();
}

} // namespace fake_kalvex

using namespace fake_kalvex;

extern "C" {

uint32_t GetDevices(void) {
    record("GetDevices", 0);
    return theScript.mask;
}

uint32_t QueryDeviceInfo(int32_t DeviceIndex, uint32_t *ProductId, uint32_t *NameSize, char *Name,
                         uint32_t *Reserved1, uint32_t *Reserved2) {
    Call &c = record("QueryDeviceInfo", DeviceIndex);
    c.withName = NameSize && Name;
    c.nameSizeIn = NameSize ? *NameSize : 0;
    // An index other than OnlyDevice must be 0 to 7, since at() throws on anything else.
    const DeviceAnswer &a = DeviceIndex == OnlyDevice ? theScript.only : theScript.perSlot.at(DeviceIndex);
    if (a.writes) {
        if (ProductId)
            *ProductId = a.productId;
        if (NameSize && Name) {
            // The copy is bounded by the caller's size, so it must come before that size is
            // overwritten. No NUL is added: 300 characters into 256 bytes fill the buffer and
            // report 300.
            std::memcpy(Name, a.name.data(), std::min<std::size_t>(a.name.size(), *NameSize));
            *NameSize = a.reportedSize.value_or(static_cast<std::uint32_t>(a.name.size()));
        }
        if (Reserved1)
            *Reserved1 = 0;
        if (Reserved2)
            *Reserved2 = 0;
    }
    return a.status;
}

uint32_t ADC_QueryCal(int32_t DeviceIndex) {
    record("ADC_QueryCal", DeviceIndex);
    return theScript.queryCal;
}

uint32_t ADC_SetCal(int32_t DeviceIndex, const char *Source) {
    record("ADC_SetCal", DeviceIndex).text = Source ? Source : "<null>";
    return theScript.setCal;
}

uint32_t ADC_SetConfig(int32_t DeviceIndex, uint8_t *Config, uint32_t *ConfigSize) {
    Call &c = record("ADC_SetConfig", DeviceIndex);
    c.configSize = *ConfigSize;
    // The block is copied, so the record holds even if the caller reuses its buffer.
    c.bytes.assign(Config, Config + *ConfigSize);
    return theScript.setConfig;
}

uint32_t ADC_GetScanV(int32_t DeviceIndex, double *Volts) {
    record("ADC_GetScanV", DeviceIndex);
    if (theScript.scan)
        return theScript.scan(Volts);
    // Without a scripted scan the caller's buffer must hold 64 values.
    for (int i = 0; i < 64; ++i)
        Volts[i] = i / 10.0;
    return 0;
}

uint32_t CTR_StartOutputFreq(int32_t DeviceIndex, int32_t CounterIndex, double *Hz) {
    Call &c = record("CTR_StartOutputFreq", DeviceIndex);
    c.counter = CounterIndex;
    c.hz = *Hz;
    return theScript.counterFor ? theScript.counterFor(*Hz) : theScript.counter;
}

uint32_t ADC_BulkContinuousCallbackStart(int32_t DeviceIndex, uint32_t BufferSize, uint32_t BufferCount,
                                         uint32_t Context, KalvexStreamCallback Callback) {
    Call &c = record("ADC_BulkContinuousCallbackStart", DeviceIndex);
    c.bufferSize = BufferSize;
    c.bufferCount = BufferCount;
    c.context = Context;
    c.callback = Callback;
    return theScript.start;
}

uint32_t ADC_BulkContinuousEnd(int32_t DeviceIndex, uint32_t *IOStatus) {
    // The record is complete before duringEnd runs, because the hook may make library calls that
    // grow the log.
    record("ADC_BulkContinuousEnd", DeviceIndex).ioStatusIn = *IOStatus;
    if (theScript.duringEnd)
        theScript.duringEnd();
    // A failing end leaves the caller's IOStatus as it was.
    if (theScript.end == 0)
        *IOStatus = theScript.endIoStatus;
    return theScript.end;
}

} // extern "C"
