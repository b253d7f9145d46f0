// The producing half of the ordered hand-off from the device library's thread: a preallocated
// single-producer, single-consumer ring of message kinds and an eventfd that wakes the consumer. No Qt: it
// is plain memory and a file descriptor, so it stays valid for a library that may still call back after
// its consumer has gone.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace voltview {

class MessageQueue {
public:
    enum Message : std::uint8_t { ScanData = 1, StreamEnd = 2 };

    static constexpr std::size_t Capacity = 1 << 16;

    MessageQueue();
    ~MessageQueue();
    MessageQueue(const MessageQueue &) = delete;
    MessageQueue &operator=(const MessageQueue &) = delete;

    // From the one producing thread: never blocks, allocates nothing, takes no lock. Only a post that finds
    // the consumer asleep makes a system call, to wake it. A full ring loses the message (as a full
    // window-message queue would) and counts it; returns whether it was posted. StreamEnd is never lost: a
    // full ring keeps it as a flag beside it, taken after every message posted before it.
    bool post(Message message) noexcept;

    // Consumer: takes the wake the eventfd holds. The consumer stays awake: posts make no system call until
    // it sleeps again.
    void acknowledgeWake() noexcept;
    // Consumer, having found the ring empty: sleeps, so that the next post wakes it. Returns false, and
    // stays awake, when a message came in meanwhile: its post found the consumer awake and woke nobody.
    bool trySleep() noexcept;
    // Consumer: the next message, in the order posted.
    std::optional<Message> take() noexcept;
    // Consumer: forgets every waiting message.
    void discard() noexcept;

    int wakeFd() const { return wakeFd_; }
    bool valid() const { return wakeFd_ >= 0; }
    std::uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }

private:
    int wakeFd_ = -1;
    std::array<std::uint8_t, Capacity> ring_{};
    std::atomic<std::uint64_t> head_{0}; // next to take; written by the consumer
    std::atomic<std::uint64_t> tail_{0}; // next free; written by the producer
    std::atomic<bool> awake_{false};     // the consumer will look at the ring again without a wake
    std::atomic<bool> ended_{false};     // StreamEnd posted to a full ring and not taken yet
    std::atomic<std::uint64_t> lost_{0};
};

} // namespace voltview
