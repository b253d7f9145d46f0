// One simulated device: its configuration, calibration, counter output and stream.
#pragma once

#include "device/Kalvex.h"
#include "simulator/Config.h"
#include "simulator/DeviceClock.h"
#include "simulator/ScanSetup.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kalvex_sim {

inline constexpr std::uint32_t MaxBufferSize = 1u << 20;
inline constexpr std::uint32_t MaxBufferCount = 1024;
inline constexpr std::uint32_t OverrunIoStatus = 31;

// Every public method may be called from any thread; they serialise on the device's mutex. The stream
// thread calls back with no lock held, so a callback may call the library (except to end its own stream).
// All its time, from the signals to the stream's pacing, comes from `clock`.
class Device {
public:
    explicit Device(DeviceSpec declared, std::shared_ptr<DeviceClock> clock = systemClock());
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    std::uint32_t queryInfo(std::uint32_t *productId, std::uint32_t *nameSize, char *name,
                            std::uint32_t *reserved1, std::uint32_t *reserved2) const;
    std::uint32_t queryCal() const;
    std::uint32_t setCal(const char *source);
    std::uint32_t setConfig(std::uint8_t *config, std::uint32_t *configSize);
    std::uint32_t getScanV(double *volts);
    std::uint32_t startOutputFreq(std::int32_t counterIndex, double *hz);
    std::uint32_t streamStart(std::uint32_t bufferSize, std::uint32_t bufferCount,
                              KalvexStreamCallback callback);
    std::uint32_t streamEnd(std::uint32_t *ioStatus);

private:
    using TimePoint = DeviceClock::TimePoint;
    enum class StreamState { Idle, Running, Ending };

    std::uint32_t fault(Operation op) const { return spec_.failStatus[static_cast<std::size_t>(op)]; }
    double secondsSinceCreation(TimePoint t) const;
    std::uint64_t scansAtLocked(TimePoint now) const;
    void setCounterLocked(bool running, double hz);
    void streamLoop(std::vector<std::uint16_t> block, std::uint32_t bufferCount,
                    KalvexStreamCallback callback, StreamGenerator generator);
    void stopStreamThread(std::unique_lock<std::mutex> &lock);

    const DeviceSpec spec_;
    const std::shared_ptr<DeviceClock> clock_;
    const TimePoint created_ = clock_->now();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Measurement measurement_;
    std::uint64_t scans_ = 0;   // successful ADC_GetScanV calls
    std::uint64_t streams_ = 0; // streams started: each draws its own noise

    bool counterRunning_ = false;
    double counterHz_ = 0.0;        // the last frequency set, kept while stopped
    TimePoint counterSince_;        // last change of the counter
    std::uint64_t scansBefore_ = 0; // stream scans counted up to counterSince_

    StreamState stream_ = StreamState::Idle;
    bool stopRequested_ = false;
    std::uint32_t ioStatus_ = 0;
    std::thread thread_;
};

} // namespace kalvex_sim
