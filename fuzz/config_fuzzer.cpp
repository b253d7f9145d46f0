// The KALVEX_SIM reader on any text: it must not crash, an error must leave no device, and a file written
// back from what it accepted must read as the same devices.
#include "fuzz/Check.h"
#include "simulator/Config.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace kalvex_sim;

namespace {

// Turns the occupied slots back into text. The slot number goes into the section header, so a
// device in slot 2 with slots 0 and 1 empty is written as device 2. A field added to DeviceSpec
// belongs both here and in same(), or the round trip will not test it.
std::string write(const SimConfig &config) {
    std::string text;
    for (int slot = 0; slot < SlotCount; ++slot) {
        const std::optional<DeviceSpec> &d = config.slots[slot];
        if (!d)
            continue;
        text += "[device " + std::to_string(slot) + "]\n";
        text += "product = " + std::to_string(d->productId) + "\n";
        text += "name = " + d->name + "\n";
        text += std::string("calibration = ") + (d->calibration ? "yes" : "no") + "\n";
        text += std::string("signal = ") + (d->signal == SignalKind::Waves ? "waves" : "test-pattern") + "\n";
        // Each operation gets its line, a status of 0 included; failStatus and OperationNames
        // share the index.
        for (std::size_t op = 0; op < OperationCount; ++op)
            text += std::string("fail.") + kalvex::OperationNames[op] + " = " +
                    std::to_string(d->failStatus[op]) + "\n";
        // An unset count has no written form, so its key is left out.
        if (d->scanFailAfter)
            text += "scan.fail_after = " + std::to_string(*d->scanFailAfter) + "\n";
        text += "scan.fail_status = " + std::to_string(d->scanFailStatus) + "\n";
        if (d->streamEndAfter)
            text += "stream.end_after = " + std::to_string(*d->streamEndAfter) + "\n";
        text += "stream.io_status = " + std::to_string(d->streamIoStatus) + "\n";
    }
    return text;
}

bool same(const DeviceSpec &a, const DeviceSpec &b) {
    return a.productId == b.productId && a.name == b.name && a.calibration == b.calibration &&
           a.signal == b.signal && a.failStatus == b.failStatus && a.scanFailAfter == b.scanFailAfter &&
           a.scanFailStatus == b.scanFailStatus && a.streamEndAfter == b.streamEndAfter &&
           a.streamIoStatus == b.streamIoStatus;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const ParseResult result = parseConfig(text);

    // On an error the slots must be empty, even those whose sections came before the bad line.
    if (result.error) {
        for (const auto &slot : result.config.slots)
            FUZZ_CHECK(!slot);
        FUZZ_CHECK(result.error->line >= 1);
        // Lines count from 1, so the last possible one is the number of newlines plus one: 2 for a
        // text with a single newline, even at its end.
        FUZZ_CHECK(result.error->line <= std::count(text.begin(), text.end(), '\n') + 1);
        FUZZ_CHECK(!result.error->message.empty());
        return 0;
    }

    for (const auto &slot : result.config.slots) {
        if (!slot)
            continue;
        FUZZ_CHECK(slot->name.size() <= MaxNameLength);
        // An end after 0 must have been refused; an unset value is fine.
        FUZZ_CHECK(!slot->streamEndAfter || *slot->streamEndAfter >= 1);
    }
    // The second parse reads the rewritten text, not the input, so the devices are compared and
    // not their spelling or layout.
    const ParseResult again = parseConfig(write(result.config));
    FUZZ_CHECK(!again.error);
    for (int slot = 0; slot < SlotCount; ++slot) {
        // Presence is compared first: the check aborts on a mismatch, so both optionals hold a
        // value when the next step dereferences them.
        FUZZ_CHECK(again.config.slots[slot].has_value() == result.config.slots[slot].has_value());
        if (result.config.slots[slot])
            FUZZ_CHECK(same(*again.config.slots[slot], *result.config.slots[slot]));
    }
    return 0;
}
