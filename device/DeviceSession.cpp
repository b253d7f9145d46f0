/*
 * Passes one device's calls to the library with the stored index and hands back its status, 0
 * meaning success. The outputs of queryDeviceInfo and setCounterOutput change only on success.
 * configureAndCalibrate chains two of these calls, and streamBuffers works out the block size and
 * count that startStream passes on unchecked.
 */
#include "device/DeviceSession.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace voltview {

// Rates out of range, and NaN because the range test is negated, get the default buffers.
// Otherwise half a second of scans is spread over 64 blocks, rounding up: 100000 Hz on 8 channels
// needs 50000 scans, so 782 per block, or 12512 bytes.
StreamBuffers streamBuffers(double scanRateHz, int channels) {
    constexpr double HeldSeconds = 0.5;
    constexpr std::uint64_t Blocks = DeviceSession::StreamBufferCount;
    constexpr std::uint64_t MostBlocks = 1024;
    constexpr std::uint64_t LargestBlock = 1 << 20;
    // The upper bound also keeps the conversion below defined; the counter paces at most 5 MHz.
    if (scanRateHz == DeviceSession::DefaultStreamRateHz || !(scanRateHz > 0.0 && scanRateHz <= 1e7))
        return {DeviceSession::StreamBufferSize, DeviceSession::StreamBufferCount};
    // Two bytes per sample; the clamp keeps this above zero, which the division below relies on.
    const auto scanBytes = static_cast<std::uint64_t>(2 * std::clamp(channels, 1, 64));
    const auto held = static_cast<std::uint64_t>(std::ceil(HeldSeconds * scanRateHz));
    std::uint64_t scansPerBlock = std::max<std::uint64_t>(1, (held + Blocks - 1) / Blocks);
    std::uint64_t count = Blocks;
    if (const std::uint64_t most = LargestBlock / scanBytes; scansPerBlock > most) {
        // The block stays at the most whole scans that fit and the count grows instead: 5 MHz on
        // 64 channels needs 2500000 scans at 8192 per block, so 306 blocks.
        scansPerBlock = most;
        count = std::min(MostBlocks, (held + most - 1) / most);
    }
    return {static_cast<std::uint32_t>(scansPerBlock * scanBytes), static_cast<std::uint32_t>(count)};
}

const char *statusMeaning(std::uint32_t status) {
    switch (status) {
    case 2:
        return "no such file";
    case 5:
        return "access denied";
    case 13:
        return "the data is not valid";
    case 31:
        return "the device is not working";
    case 50:
        return "not supported";
    case 55:
        return "the device is not present";
    case 87:
        return "a parameter is not valid";
    case 170:
        return "the device is busy";
    }
    return nullptr;
}

std::uint32_t DeviceSession::queryDeviceInfo(std::uint32_t &productId, std::string &name) const {
    std::array<char, 256> buffer{};
    std::uint32_t size = buffer.size();
    std::uint32_t id = 0;
    const std::uint32_t status = QueryDeviceInfo(deviceIndex_, &id, &size, buffer.data(), nullptr, nullptr);
    if (status == 0) {
        productId = id;
        // The library may report a size beyond the buffer, or end the name early with a NUL.
        const auto end =
            std::find(buffer.begin(), buffer.begin() + std::min<std::size_t>(size, buffer.size()), '\0');
        name.assign(buffer.begin(), end);
    }
    return status;
}

std::uint32_t DeviceSession::queryCalibration() const {
    return ADC_QueryCal(deviceIndex_);
}

std::uint32_t DeviceSession::sendConfig() {
    kalvex::ConfigBlock::Bytes bytes = config_.bytes();
    // The call takes a non-const pointer, so the constant needs a variable; a size written back is
    // dropped.
    std::uint32_t size = kalvex::ConfigBlockSize;
    return ADC_SetConfig(deviceIndex_, bytes.data(), &size);
}

std::uint32_t DeviceSession::loadCalibration(const std::string &source) {
    return ADC_SetCal(deviceIndex_, source.c_str());
}

std::uint32_t DeviceSession::setCounterOutput(double &hz) {
    // The library may change the value in place; working on a copy leaves hz as requested when the
    // call fails.
    double asked = hz;
    const std::uint32_t status = CTR_StartOutputFreq(deviceIndex_, 0, &asked);
    if (status == 0)
        hz = asked;
    return status;
}

std::uint32_t DeviceSession::scanVolts(double *volts) {
    return ADC_GetScanV(deviceIndex_, volts);
}

std::uint32_t DeviceSession::startStream(KalvexStreamCallback callback, StreamBuffers buffers) {
    return ADC_BulkContinuousCallbackStart(deviceIndex_, buffers.size, buffers.count, 0, callback);
}

StreamEndResult DeviceSession::endStream() {
    StreamEndResult result;
    result.status = ADC_BulkContinuousEnd(deviceIndex_, &result.ioStatus);
    return result;
}

// If sendConfig gives 87, the result is ADC_SetConfig with 87 and no calibration is loaded. When
// the calibration fails, the configuration has already been sent and is not undone.
std::optional<DeviceFailure>
DeviceSession::configureAndCalibrate(const std::optional<std::string> &calibrationSource) {
    if (const std::uint32_t status = sendConfig())
        return DeviceFailure{Operation::ADC_SetConfig, status};
    if (calibrationSource) {
        if (const std::uint32_t status = loadCalibration(*calibrationSource))
            return DeviceFailure{Operation::ADC_SetCal, status};
    }
    return std::nullopt;
}

} // namespace voltview
