// Whole scans from the thread that acquires to any number of consumers (a recording, the chart's history,
// ...), each reading at its own pace from a queue of its own and counting its own drops. Queues are attached
// and detached on the thread that drives the acquisition; the acquiring thread (the device library's, or the
// driving thread itself for polled scans) hands each scan to the queues attached when the scan began, with no
// lock, allocation or system call. A consumer a whole queue behind loses the scan, and its queue counts it.
#pragma once

#include "core/ScanQueue.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace voltview {

template <class Sample> class ScanFanout {
public:
    using Queue = ScanQueue<Sample>;
    static constexpr std::size_t MaxConsumers = 4;

    ScanFanout() = default;
    ScanFanout(const ScanFanout &) = delete;
    ScanFanout &operator=(const ScanFanout &) = delete;

    // ---- Driving thread ----

    // From the next scan that begins on, `queue` takes each scan's first queue->channels() samples; a scan
    // of fewer channels is not given to it. False when MaxConsumers queues are attached already.
    bool attach(std::shared_ptr<Queue> queue) {
        for (std::atomic<Queue *> &slot : attached_) {
            if (slot.load(std::memory_order_relaxed) == nullptr) {
                // Release: the acquiring thread that finds the queue finds it whole.
                slot.store(queue.get(), std::memory_order_release);
                kept_.push_back(std::move(queue));
                return true;
            }
        }
        return false;
    }
    // No scan that begins from now on goes to `queue`; the one being handed over may still be completed.
    void detach(const Queue *queue) {
        for (std::atomic<Queue *> &slot : attached_)
            if (slot.load(std::memory_order_relaxed) == queue)
                slot.store(nullptr, std::memory_order_relaxed);
    }
    // The acquiring thread hands nothing over any more, nor will until the next start: queues detached so
    // far need not be kept for it.
    void forgetDetached() {
        std::erase_if(kept_, [this](const std::shared_ptr<Queue> &kept) {
            return std::none_of(attached_.begin(), attached_.end(), [&](const std::atomic<Queue *> &slot) {
                return slot.load(std::memory_order_relaxed) == kept.get();
            });
        });
        open_ = 0;
    }

    // ---- Acquiring thread ----

    // Whether any queue is attached, or a scan is open: when not, a scan need not be handed over at all.
    bool busy() const noexcept {
        return open_ > 0 ||
               std::any_of(attached_.begin(), attached_.end(), [](const std::atomic<Queue *> &s) {
                   return s.load(std::memory_order_relaxed) != nullptr;
               });
    }
    // Scan `index` of `channels` samples begins: each attached queue claims a slot for it.
    void beginScan(std::uint64_t index, int channels) noexcept {
        open_ = 0;
        for (std::atomic<Queue *> &slot : attached_) {
            Queue *queue = slot.load(std::memory_order_acquire);
            if (queue == nullptr || queue->channels() > channels)
                continue;
            openQueues_[open_] = queue;
            openSlots_[open_] = queue->claim(index);
            ++open_;
        }
    }
    // Samples `first` to `first + count - 1` of the scan that began.
    void put(int first, const Sample *samples, std::size_t count) noexcept {
        for (std::size_t i = 0; i < open_; ++i) {
            if (openSlots_[i] == nullptr || first >= openQueues_[i]->channels())
                continue;
            const auto n =
                std::min<std::size_t>(count, static_cast<std::size_t>(openQueues_[i]->channels() - first));
            std::memcpy(openSlots_[i] + first, samples, n * sizeof(Sample));
        }
    }
    // The scan is complete, taken `seconds` after the start.
    void endScan(std::uint64_t index, double seconds) noexcept {
        for (std::size_t i = 0; i < open_; ++i)
            if (openSlots_[i] != nullptr)
                openQueues_[i]->publish(index, seconds);
        open_ = 0;
    }

private:
    std::array<std::atomic<Queue *>, MaxConsumers> attached_{};
    std::vector<std::shared_ptr<Queue>> kept_; // every queue the acquiring thread may still reach
    // The acquiring thread's: the queues of the scan that began, and their slots (null: dropped there).
    std::array<Queue *, MaxConsumers> openQueues_{};
    std::array<Sample *, MaxConsumers> openSlots_{};
    std::size_t open_ = 0;
};

} // namespace voltview
