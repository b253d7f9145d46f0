// The device in use: its index, the configuration block the programs send it, and the calls they make,
// each returning the library's status. Owned by whoever chose the device (a program's entry, a test);
// used on one thread only.
#pragma once

#include "core/ConfigBlock.h"
#include "device/Kalvex.h"

#include <cstdint>
#include <optional>
#include <string>

namespace voltview {

using kalvex::Operation;
using kalvex::operationName;

// What a status means, for the Windows-style error numbers device libraries of this kind return; null for a
// status without a known meaning.
const char *statusMeaning(std::uint32_t status);

// A call that returned a status other than 0.
struct DeviceFailure {
    Operation operation;
    std::uint32_t status;
    friend bool operator==(const DeviceFailure &, const DeviceFailure &) = default;
};

// What the library buffers for a stream: `count` blocks of `size` bytes.
struct StreamBuffers {
    std::uint32_t size = 0;
    std::uint32_t count = 0;
    friend bool operator==(const StreamBuffers &, const StreamBuffers &) = default;
};

// The buffers for a stream of `channels` channels at `scanRateHz`. At the default rate, the 64 blocks of 1024
// bytes the programs have always asked for; at any other, 64 blocks of whole scans that hold at least half a
// second in all, so that a machine busy for a moment does not overrun the device (more blocks where a block
// would pass the library's 1 MiB, up to its 1024).
StreamBuffers streamBuffers(double scanRateHz, int channels);

struct StreamEndResult {
    std::uint32_t status = 0;
    std::uint32_t ioStatus = 0; // as the library wrote it; meaningful when status is 0
};

class DeviceSession {
public:
    // Blocks of 1024 bytes, 64 of them in flight, at the default rate: what the programs have always asked
    // the library for.
    static constexpr std::uint32_t StreamBufferSize = 1024;
    static constexpr std::uint32_t StreamBufferCount = 64;
    static constexpr double DefaultStreamRateHz = 1000.0;

    explicit DeviceSession(std::int32_t deviceIndex) : deviceIndex_(deviceIndex) {}
    DeviceSession(const DeviceSession &) = delete;
    DeviceSession &operator=(const DeviceSession &) = delete;

    std::int32_t deviceIndex() const { return deviceIndex_; }
    kalvex::ConfigBlock &config() { return config_; }
    const kalvex::ConfigBlock &config() const { return config_; }

    // The device's product id and name.
    std::uint32_t queryDeviceInfo(std::uint32_t &productId, std::string &name) const;
    // 0: the device supports calibration.
    std::uint32_t queryCalibration() const;
    std::uint32_t sendConfig();
    std::uint32_t loadCalibration(const std::string &source);
    // Counter 0's output frequency; 0 Hz stops it. On success `hz` holds what the device set.
    std::uint32_t setCounterOutput(double &hz);
    // volts: 64 values, channel i at index i.
    std::uint32_t scanVolts(double *volts);
    std::uint32_t startStream(KalvexStreamCallback callback,
                              StreamBuffers buffers = {StreamBufferSize, StreamBufferCount});
    StreamEndResult endStream();

    // The block, then the calibration when a source is given: the first failure, or none.
    std::optional<DeviceFailure> configureAndCalibrate(const std::optional<std::string> &calibrationSource);

private:
    const std::int32_t deviceIndex_;
    kalvex::ConfigBlock config_;
};

} // namespace voltview
