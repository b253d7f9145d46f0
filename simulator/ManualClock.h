// A device clock whose time moves only when advance() is called: streams run on simulated time, exactly and
// whatever the machine's load. Not used by the library.
#pragma once

#include "simulator/DeviceClock.h"

#include <cstdint>
#include <vector>

namespace kalvex_sim {

class ManualClock final : public DeviceClock {
public:
    TimePoint now() const override;
    void waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &wake,
                   TimePoint deadline) override;
    void wait(std::unique_lock<std::mutex> &lock, std::condition_variable &wake) override;

    // Moves time forward by `by` and wakes every waiting thread whose deadline that reaches.
    void advance(Duration by);

    // How many times a thread has begun to wait on this clock: once it grows after a change, the stream
    // thread has taken the change in and sleeps again.
    std::uint64_t sleeps() const;
    // The earliest time a waiting thread waits for (TimePoint::max() when none waits for a time): when a
    // sleeping stream thread will wake next, unless something notifies it before.
    TimePoint nextDeadline() const;

private:
    struct Waiter {
        std::mutex *mutex;
        std::condition_variable *wake;
        TimePoint deadline;
        int notifying = 0; // advance() calls that may still lock `mutex`
    };

    mutable std::mutex mutex_;
    std::condition_variable released_; // a waiter's `notifying` fell to 0
    TimePoint now_{};
    std::uint64_t sleeps_ = 0;
    std::vector<Waiter *> waiters_;
};

} // namespace kalvex_sim
