// The hand-off from the library's thread under bursts: a producer thread posts bursts of messages with
// gaps from nothing to 16 microseconds, so that posts land at every moment of the consumer's wake-up and of
// its going back to sleep, and waits for each burst to be handled. A message still waiting after a quiet
// second is stuck: the consumer slept through its wake-up. Fails if any message got stuck, was lost, or
// was handled twice or out of order.
//   handoff_stress [BURSTS]    default 1000000
// First BURSTS bursts with the port looking again as soon as the other events are handled, so that it goes
// to sleep right after each burst, where the next one lands. Then a thousandth as many (at least 100) with
// the programs' frame, where the port comes back a frame later: the producer then also pauses from nothing
// to two frames after each burst, so that bursts find the port awake, asleep and going to sleep.
#include "acquisition/MessagePort.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

using namespace voltview;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto QuietTime = std::chrono::seconds(1);

void spinFor(std::uint32_t nanoseconds) {
    const auto until = Clock::now() + std::chrono::nanoseconds(nanoseconds);
    while (Clock::now() < until) {
    }
}

// Message n's kind is its lowest bit, so that a message handled twice or out of order shows.
MessageQueue::Message kindOf(std::uint64_t n) {
    return n % 2 ? MessageQueue::StreamEnd : MessageQueue::ScanData;
}

// Returns whether every message was handled once, in order, and none got stuck or lost.
bool run(QCoreApplication &app, long bursts, int frameMs) {
    MessageQueue queue;
    if (!queue.valid()) {
        std::fprintf(stderr, "handoff_stress: no eventfd\n");
        return false;
    }
    std::atomic<std::uint64_t> handled{0};
    std::uint64_t misordered = 0;
    // A plain store, not a locked increment: a full barrier in the dispatch would hide a misordered wake-up.
    MessagePort port(queue, [&](MessageQueue::Message m) {
        const std::uint64_t n = handled.load(std::memory_order_relaxed);
        if (m != kindOf(n))
            ++misordered;
        handled.store(n + 1, std::memory_order_release);
    });
    port.setFrameMs(frameMs);

    std::uint64_t posted = 0;
    std::uint64_t stuck = 0;
    std::uint64_t stuckBursts = 0;
    const auto start = Clock::now();
    std::thread producer([&] {
        std::mt19937 random(12345);
        for (long burst = 0; burst < bursts; ++burst) {
            const std::uint32_t size = 1 + random() % 24;
            // Gaps from nothing up to 16 microseconds: the consumer's wake-up lies in between.
            const std::uint32_t scale = 1u << (random() % 15);
            for (std::uint32_t i = 0; i < size; ++i) {
                if (i > 0)
                    spinFor(random() % scale);
                queue.post(kindOf(posted));
                ++posted;
            }
            auto lastProgress = Clock::now();
            std::uint64_t seen = handled.load(std::memory_order_acquire);
            while (seen != posted) {
                std::this_thread::yield();
                const std::uint64_t now = handled.load(std::memory_order_acquire);
                if (now != seen) {
                    seen = now;
                    lastProgress = Clock::now();
                } else if (Clock::now() - lastProgress > QuietTime) {
                    stuck += posted - seen;
                    ++stuckBursts;
                    std::fprintf(stderr,
                                 "handoff_stress: burst %ld: %llu messages still waiting after a quiet "
                                 "second\n",
                                 burst, static_cast<unsigned long long>(posted - seen));
                    // Wake the consumer through Qt's own queue, so that the run goes on.
                    QMetaObject::invokeMethod(
                        &port, [&port] { port.drain(); }, Qt::QueuedConnection);
                    lastProgress = Clock::now();
                }
            }
            if (frameMs > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(random() % (2000u * frameMs)));
        }
        // An event, not a queued functor: the functor's slot object would be freed by whichever thread
        // drops it last, through Qt's own reference count, which a race detector cannot see.
        QCoreApplication::postEvent(&app, new QEvent(QEvent::Quit));
    });
    app.exec();
    producer.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("hand-off stress, frame %d ms: %ld bursts, %llu messages in %.1f s; %llu stuck (in %llu "
                "bursts), %llu lost, %llu out of order\n",
                frameMs, bursts, static_cast<unsigned long long>(posted), seconds,
                static_cast<unsigned long long>(stuck), static_cast<unsigned long long>(stuckBursts),
                static_cast<unsigned long long>(queue.lost()), static_cast<unsigned long long>(misordered));
    return stuck == 0 && queue.lost() == 0 && misordered == 0 && handled.load() == posted;
}

} // namespace

int main(int argc, char **argv) {
    long bursts = 1'000'000;
    if (argc > 2 || (argc == 2 && (bursts = std::strtol(argv[1], nullptr, 10)) < 1)) {
        std::fprintf(stderr, "usage: handoff_stress [BURSTS]  (a whole number from 1, default 1000000)\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    const bool atOnce = run(app, bursts, 0);
    const bool framed = run(app, std::max(100L, bursts / 1000), MessagePort::FrameMs);
    return atOnce && framed ? 0 : 1;
}
