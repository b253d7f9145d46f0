// The hand-over of whole scans from the thread that acquires to a recording's writer thread: a
// preallocated single-producer, single-consumer ring of scan slots. The producer never waits, allocates
// or calls the system: when the writer has fallen a whole ring behind, the producer drops the scan and
// counts it. Each slot carries its scan's index since the start of the run, so a gap shows where it is.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace voltview {

// What a scan holds: a stream's raw 16-bit counts, or a polled scan's volts as the device returned them.
enum class SampleKind { Counts, Volts };

template <class Sample> class ScanQueue {
public:
    // `capacity` scans of `channels` samples each, allocated here and never again.
    ScanQueue(int channels, std::size_t capacity)
        : channels_(channels), capacity_(capacity), samples_(capacity * static_cast<std::size_t>(channels)),
          indices_(capacity), seconds_(capacity) {}
    ScanQueue(const ScanQueue &) = delete;
    ScanQueue &operator=(const ScanQueue &) = delete;

    int channels() const { return channels_; }
    std::size_t capacity() const { return capacity_; }

    // ---- Producer ----

    // Where the next scan's samples go, or null when the ring is full or the scan lies past the limit: the
    // scan is then dropped (counted here) or not wanted.
    Sample *claim(std::uint64_t scan) noexcept {
        if (scan >= limit_.load(std::memory_order_relaxed))
            return nullptr;
        offeredEnd_.store(scan + 1, std::memory_order_relaxed);
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == capacity_) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return nullptr;
        }
        return &samples_[(tail % capacity_) * static_cast<std::size_t>(channels_)];
    }
    // The claimed scan is complete: hand it over.
    void publish(std::uint64_t scan, double seconds) noexcept {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        indices_[tail % capacity_] = scan;
        seconds_[tail % capacity_] = seconds;
        tail_.store(tail + 1, std::memory_order_release);
    }

    // ---- Consumer ----

    // Published scans that lie one after the other in memory, from the oldest on; count is 0 when none waits.
    struct Run {
        const Sample *samples;
        const std::uint64_t *indices;
        const double *seconds;
        std::size_t count;
    };
    Run oldest() const noexcept {
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        const std::uint64_t waiting = tail_.load(std::memory_order_acquire) - head;
        const std::size_t at = head % capacity_;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(waiting, capacity_ - at));
        return {&samples_[at * static_cast<std::size_t>(channels_)], &indices_[at], &seconds_[at], count};
    }
    // Published scans not yet released.
    std::size_t waiting() const noexcept {
        return static_cast<std::size_t>(tail_.load(std::memory_order_acquire) -
                                        head_.load(std::memory_order_relaxed));
    }
    // The oldest `count` scans are written: their slots may be claimed again.
    void release(std::size_t count) noexcept {
        head_.store(head_.load(std::memory_order_relaxed) + count, std::memory_order_release);
    }

    // ---- Either side ----

    // Scans at and past `scan` are not wanted (a run asked for so many scans).
    void setLimit(std::uint64_t scan) noexcept { limit_.store(scan, std::memory_order_relaxed); }
    std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }
    // The index after the last scan offered, taken or dropped; 0 before any.
    std::uint64_t offeredEnd() const noexcept { return offeredEnd_.load(std::memory_order_relaxed); }

private:
    const int channels_;
    const std::size_t capacity_;
    std::vector<Sample> samples_;
    std::vector<std::uint64_t> indices_;
    std::vector<double> seconds_;
    std::atomic<std::uint64_t> head_{0}; // next to write; moved by the consumer
    std::atomic<std::uint64_t> tail_{0}; // next free; moved by the producer
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> offeredEnd_{0};
    std::atomic<std::uint64_t> limit_{std::numeric_limits<std::uint64_t>::max()};
};

using CountsQueue = ScanQueue<std::uint16_t>;
using VoltsQueue = ScanQueue<double>;

} // namespace voltview
