/*
 * Runs device time on the machine's steady clock and passes each wait straight to the device's
 * condition variable.
 */
#include "simulator/DeviceClock.h"

namespace kalvex_sim {

namespace {

class SystemClock final : public DeviceClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    void waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &wake,
                   TimePoint deadline) override {
        // The reason for waking is not reported: notification, deadline and spurious wake-up look
        // alike to the caller.
        wake.wait_until(lock, deadline);
    }

    void wait(std::unique_lock<std::mutex> &lock, std::condition_variable &wake) override { wake.wait(lock); }
};

} // namespace

std::shared_ptr<DeviceClock> systemClock() {
    static const std::shared_ptr<DeviceClock> clock = std::make_shared<SystemClock>();
    return clock;
}

} // namespace kalvex_sim
