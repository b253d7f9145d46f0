#include "simulator/ManualClock.h"

#include <algorithm>

namespace kalvex_sim {

// No lost wake-up: a waiter compares the time and registers under mutex_ while it still holds its device's
// mutex, which it gives up only inside wake.wait(). advance() moves the time under mutex_ too, so either it
// comes first and the waiter does not wait, or it finds the waiter registered; it then notifies while
// holding the waiter's device mutex, which it can get only once the waiter is blocked in wait() or has left
// it. advance() never holds mutex_ while it takes a device mutex, so the two lock orders cannot deadlock;
// instead `notifying` keeps a waiter, and so its device, from going away while advance() may still lock it.

ManualClock::TimePoint ManualClock::now() const {
    std::lock_guard clockLock(mutex_);
    return now_;
}

void ManualClock::waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &wake,
                            TimePoint deadline) {
    Waiter self{lock.mutex(), &wake, deadline};
    {
        std::lock_guard clockLock(mutex_);
        if (now_ >= deadline)
            return;
        waiters_.push_back(&self);
        ++sleeps_;
    }
    wake.wait(lock);
    // An advance() that chose this waiter may be waiting for the device mutex: let it have it.
    lock.unlock();
    {
        std::unique_lock clockLock(mutex_);
        released_.wait(clockLock, [&] { return self.notifying == 0; });
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
    }
    lock.lock();
}

void ManualClock::wait(std::unique_lock<std::mutex> &lock, std::condition_variable &wake) {
    waitUntil(lock, wake, TimePoint::max());
}

std::uint64_t ManualClock::sleeps() const {
    std::lock_guard clockLock(mutex_);
    return sleeps_;
}

ManualClock::TimePoint ManualClock::nextDeadline() const {
    std::lock_guard clockLock(mutex_);
    TimePoint earliest = TimePoint::max();
    for (const Waiter *w : waiters_)
        earliest = std::min(earliest, w->deadline);
    return earliest;
}

void ManualClock::advance(Duration by) {
    std::vector<Waiter *> due;
    {
        std::lock_guard clockLock(mutex_);
        now_ += by;
        for (Waiter *w : waiters_)
            if (w->deadline <= now_) {
                ++w->notifying;
                due.push_back(w);
            }
    }
    for (Waiter *w : due) {
        std::lock_guard deviceLock(*w->mutex);
        w->wake->notify_all();
    }
    {
        std::lock_guard clockLock(mutex_);
        for (Waiter *w : due)
            --w->notifying;
    }
    released_.notify_all();
}

} // namespace kalvex_sim
