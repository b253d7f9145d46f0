// The fan-out across threads, as the stream uses it: the library's thread hands scans over while the
// driving thread attaches and detaches consumers and the consumers read on threads of their own. Also run
// under ThreadSanitizer.
#include "acquisition/ScanFanout.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

using namespace voltview;

namespace {

using Queue = ScanQueue<std::uint16_t>;

struct Reader {
    explicit Reader(std::shared_ptr<Queue> q) : queue(std::move(q)) {}

    // Reads until `stop`, checking that each scan is whole and that indices only grow.
    void read(const std::atomic<bool> &stop) {
        for (;;) {
            const bool last = stop.load(std::memory_order_acquire);
            for (Queue::Run run = queue->oldest(); run.count > 0; run = queue->oldest()) {
                for (std::size_t i = 0; i < run.count; ++i) {
                    const std::uint64_t index = run.indices[i];
                    whole = whole && (received == 0 || index > previous);
                    for (int c = 0; c < queue->channels(); ++c)
                        whole =
                            whole && run.samples[i * 16 + static_cast<std::size_t>(c)] ==
                                         static_cast<std::uint16_t>(index + static_cast<std::uint64_t>(c));
                    previous = index;
                    ++received;
                }
                queue->release(run.count);
            }
            if (last)
                return;
            std::this_thread::yield();
        }
    }

    std::shared_ptr<Queue> queue;
    std::uint64_t received = 0;
    std::uint64_t previous = 0;
    bool whole = true;
};

} // namespace

TEST(ScanFanoutThreads, ConsumersAttachedAndDetachedWhileScansFlowGetWholeScansInOrder) {
    ScanFanout<std::uint16_t> fanout;
    Reader steady(std::make_shared<Queue>(16, 256));
    Reader coming(std::make_shared<Queue>(16, 8)); // small: it drops, and counts what it drops
    ASSERT_TRUE(fanout.attach(steady.queue));
    // The producer waits at a quarter and at half of its scans for the driving thread to attach and detach.
    std::atomic<int> pausedAt{0};
    std::atomic<int> resumed{0};
    constexpr std::uint64_t Scans = 200'000;
    std::thread producer([&] {
        std::array<std::uint16_t, 16> scan{};
        for (std::uint64_t s = 0; s < Scans; ++s) {
            if (s == Scans / 4 || s == Scans / 2) {
                const int pause = s == Scans / 4 ? 1 : 2;
                pausedAt.store(pause, std::memory_order_release);
                while (resumed.load(std::memory_order_acquire) < pause)
                    std::this_thread::yield();
            }
            for (std::size_t c = 0; c < scan.size(); ++c)
                scan[c] = static_cast<std::uint16_t>(s + c);
            fanout.beginScan(s, 16);
            fanout.put(0, scan.data(), 5); // in two pieces, as blocks cut scans
            fanout.put(5, scan.data() + 5, 11);
            fanout.endScan(s, 0.0);
        }
    });
    std::atomic<bool> stopSteady{false};
    std::atomic<bool> stopComing{false};
    std::thread steadyReader([&] { steady.read(stopSteady); });
    std::thread comingReader([&] { coming.read(stopComing); });
    while (pausedAt.load(std::memory_order_acquire) < 1)
        std::this_thread::yield();
    ASSERT_TRUE(fanout.attach(coming.queue));
    resumed.store(1, std::memory_order_release);
    while (pausedAt.load(std::memory_order_acquire) < 2)
        std::this_thread::yield();
    fanout.detach(coming.queue.get());
    resumed.store(2, std::memory_order_release);
    producer.join();
    stopSteady.store(true, std::memory_order_release);
    stopComing.store(true, std::memory_order_release);
    steadyReader.join();
    comingReader.join();
    EXPECT_TRUE(steady.whole);
    EXPECT_TRUE(coming.whole);
    EXPECT_EQ(steady.received + steady.queue->dropped(), Scans) << "every scan, taken or counted";
    EXPECT_EQ(coming.received + coming.queue->dropped(), Scans / 4) << "every scan while it was attached";
}
