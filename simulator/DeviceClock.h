// Where a device's time comes from: the monotonic clock, or a clock that a test moves by hand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace kalvex_sim {

class DeviceClock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~DeviceClock() = default;

    virtual TimePoint now() const = 0;

    // Blocks on `wake`, whose mutex `lock` holds, until `wake` is notified or this clock reaches `deadline`;
    // like condition_variable::wait_until it may return early, and `lock` is held again on return.
    virtual void waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &wake,
                           TimePoint deadline) = 0;
    // The same with no deadline: until `wake` is notified.
    virtual void wait(std::unique_lock<std::mutex> &lock, std::condition_variable &wake) = 0;
};

// steady_clock and condition_variable::wait_until; one for the whole process.
std::shared_ptr<DeviceClock> systemClock();

} // namespace kalvex_sim
