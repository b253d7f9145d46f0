// The stream thread: order, pacing, overrun, injected ends and the guarantees of ending a stream. Streams run
// on a manual clock, so every count is exact however loaded the machine; one test checks the real clock.
#include "simulator/ManualClock.h"
#include "simulator/Simulator.h"
#include "simulator/Status.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kalvex_sim;
using namespace std::chrono_literals;

namespace {

// Holds the callback until the test opens it.
class Gate {
public:
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = true;
};

// The callback has no context argument, so what it records lives here; one stream runs at a time.
struct Record {
    std::vector<std::uint16_t> samples = std::vector<std::uint16_t>(1 << 20);
    std::atomic<std::size_t> count{0};
    std::atomic<int> calls{0};
    std::atomic<int> byteCalls{0};
    std::atomic<int> endFlags{0};
    std::atomic<std::uint32_t> lastBytes{0};
    std::atomic<bool> inside{false};
    std::atomic<std::uint32_t> endFromInside{0xFFFFFFFF};
    Gate gate;
    Device *device = nullptr;
    bool endInsideOnce = false;

    void reset() {
        count = 0;
        calls = 0;
        byteCalls = 0;
        endFlags = 0;
        lastBytes = 0;
        endFromInside = 0xFFFFFFFF;
        gate.open();
        endInsideOnce = false;
    }
};
Record record;

void recordingCallback(const std::uint16_t *buffer, std::uint32_t bytes, std::uint32_t flags) {
    record.inside = true;
    record.gate.pass();
    const std::size_t n = bytes / 2;
    const std::size_t at = record.count.load();
    for (std::size_t i = 0; i < n && at + i < record.samples.size(); ++i)
        record.samples[at + i] = buffer[i];
    record.count = at + n;
    record.lastBytes = bytes;
    if (bytes)
        ++record.byteCalls;
    if (flags & 2)
        ++record.endFlags;
    if (record.endInsideOnce) {
        record.endInsideOnce = false;
        std::uint32_t io = 0;
        record.endFromInside = record.device->streamEnd(&io);
    }
    ++record.calls;
    record.inside = false;
}

template <typename Pred> bool waitFor(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The recorded samples are the test pattern of `channels` channels, scan after scan from scan 0.
testing::AssertionResult inScanOrder(int channels) {
    for (std::size_t i = 0; i < record.count; ++i)
        if (record.samples[i] != Measurement::patternCount(static_cast<int>(i % channels), i / channels))
            return testing::AssertionFailure() << "sample " << i << " is " << record.samples[i];
    return testing::AssertionSuccess();
}

class Stream : public testing::Test {
protected:
    void SetUp() override { record.reset(); }
    // A test that fails while it holds the callback must not leave the device's end waiting for it.
    void TearDown() override { record.gate.open(); }

    Device &device(const std::string &config, std::uint8_t code = 0, int last = 63) {
        ParseResult r = parseConfig(config);
        EXPECT_FALSE(r.error);
        sim_ = std::make_unique<Simulator>(r.config, deviceClock_);
        std::uint32_t st = 0;
        Device &d = *sim_->find(0, st);
        std::array<std::uint8_t, 21> b{};
        b.fill(code);
        b[17] = 5;
        b[18] = static_cast<std::uint8_t>((last % 16) * 16);
        b[19] = 0;
        b[20] = static_cast<std::uint8_t>((last / 16) * 16);
        std::uint32_t size = 21;
        EXPECT_EQ(d.setConfig(b.data(), &size), 0u);
        record.device = &d;
        return d;
    }

    static std::uint32_t counter(Device &d, double hz) { return d.startOutputFreq(0, &hz); }

    // Moves simulated time on by `by` and waits until `blocks` blocks in all have arrived: exactly those,
    // since no other is complete. For blocks of 8 ms or more, which the thread delivers one a wake.
    testing::AssertionResult advanceDelivering(std::chrono::microseconds by, int blocks) {
        clock_->advance(by);
        if (!waitFor([&] { return record.calls >= blocks; }))
            return testing::AssertionFailure() << record.calls << " blocks arrived, " << blocks << " are due";
        if (record.calls != blocks)
            return testing::AssertionFailure()
                   << record.calls << " blocks arrived, only " << blocks << " are due";
        return testing::AssertionSuccess();
    }

    const std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<DeviceClock> deviceClock_ = clock_;
    std::unique_ptr<Simulator> sim_;
};

// Advanced once after a stream or counter starts, so that no step ends on the very instant a scan completes,
// where rounding could count that scan or not.
constexpr auto HalfScanAt1kHz = 500us;

} // namespace

TEST_F(Stream, DeliversEveryCompleteBlockInChannelOrderAtTheCounterRate) {
    for (const bool differential : {false, true}) {
        SCOPED_TRACE(differential);
        record.reset();
        const int channels = differential ? 32 : 64;
        Device &d = device("[device 0]\nsignal = test-pattern\n", differential ? 8 : 0, channels - 1);
        ASSERT_EQ(d.streamStart(1024, 64, recordingCallback), 0u);
        ASSERT_EQ(counter(d, 1000.0), 0u);
        clock_->advance(HalfScanAt1kHz);
        for (int ms = 10; ms <= 600; ms += 10) // a scan per ms, 512 samples per block
            ASSERT_TRUE(advanceDelivering(10ms, ms * channels / 512)) << "at " << ms << " ms";
        std::uint32_t io = 99;
        ASSERT_EQ(d.streamEnd(&io), 0u);
        EXPECT_EQ(io, 0u);
        EXPECT_EQ(record.calls, differential ? 37 : 75);
        EXPECT_EQ(record.endFlags, 0);
        EXPECT_EQ(record.lastBytes, 1024u);
        EXPECT_TRUE(inScanOrder(channels));
    }
}

TEST_F(Stream, TheThreadWakesOncePerBlockOrOncePerBatchOfFastBlocks) {
    // 1024-byte blocks of 64 channels: a block every 8 scans.
    struct Case {
        int hz;
        std::uint32_t buffers;
        int blocksPerWake;
    };
    for (const Case c : {Case{1000, 64, 1},    // a block every 8 ms: a wake each
                         Case{2000, 64, 2},    // every 4 ms: two blocks a wake, 8 ms apart
                         Case{10000, 64, 10},  // every 0.8 ms: ten
                         Case{20000, 64, 16},  // every 0.4 ms: a quarter of the buffers, not twenty
                         Case{10000, 8, 2},    // a quarter of eight buffers
                         Case{20000, 3, 1}}) { // fewer than four buffers: a wake per block
        SCOPED_TRACE(testing::Message() << c.hz << " scans/s, " << c.buffers << " buffers");
        record.reset();
        Device &d = device("[device 0]\nsignal = test-pattern\n");
        ASSERT_EQ(d.streamStart(1024, c.buffers, recordingCallback), 0u);
        const auto start = clock_->now();
        ASSERT_EQ(counter(d, c.hz), 0u);
        ASSERT_TRUE(waitFor([this] { return clock_->nextDeadline() != ManualClock::TimePoint::max(); }));
        for (int wake = 1; wake <= 6; ++wake) {
            SCOPED_TRACE(wake);
            // Asleep until the scan that completes the wake's last block (within the microsecond the
            // thread adds against rounding), with every earlier block delivered.
            const std::int64_t lastBlock = wake * c.blocksPerWake;
            const auto completes = start + std::chrono::nanoseconds(lastBlock * 8 * 1'000'000'000 / c.hz);
            const auto deadline = clock_->nextDeadline();
            EXPECT_GE(deadline, completes);
            EXPECT_LE(deadline, completes + 2us);
            EXPECT_EQ(record.calls, (wake - 1) * c.blocksPerWake);
            const auto asleep = clock_->sleeps();
            clock_->advance(deadline - clock_->now());
            ASSERT_TRUE(waitFor([&] { return clock_->sleeps() > asleep; }));
            EXPECT_EQ(clock_->sleeps(), asleep + 1) << "one wake";
            EXPECT_EQ(record.calls, lastBlock);
        }
        std::uint32_t io = 99;
        EXPECT_EQ(d.streamEnd(&io), 0u);
        EXPECT_EQ(io, 0u);
        EXPECT_TRUE(inScanOrder(64));
    }
}

TEST_F(Stream, BlocksNeedNotHoldWholeScans) {
    Device &d = device("[device 0]\nsignal = test-pattern\n");
    ASSERT_EQ(d.streamStart(200, 64, recordingCallback), 0u); // 100 samples: a scan and a half
    ASSERT_EQ(counter(d, 100.0), 0u);
    clock_->advance(5ms);
    for (int scans = 10; scans <= 80; scans += 10)
        ASSERT_TRUE(advanceDelivering(100ms, scans * 64 / 100)) << "after " << scans << " scans";
    std::uint32_t io = 0;
    ASSERT_EQ(d.streamEnd(&io), 0u);
    EXPECT_EQ(record.count, record.calls * 100u);
    EXPECT_TRUE(inScanOrder(64));
}

TEST_F(Stream, TheStreamFollowsTheCounter) {
    // With buffers for 4 blocks, an hour's scans counted while the counter is stopped would end the stream.
    Device &d = device("[device 0]\nsignal = test-pattern\n");
    ASSERT_EQ(counter(d, 0.0), 0u);
    ASSERT_EQ(d.streamStart(1024, 4, recordingCallback), 0u);
    ASSERT_TRUE(waitFor([this] { return clock_->sleeps() >= 1; }));
    clock_->advance(1h);
    EXPECT_EQ(record.calls, 0);

    // Each change wakes the sleeping thread at once. Left asleep after the change to 1000 Hz, it would wait
    // out the second that 1 Hz gives it and miss the blocks below.
    ASSERT_EQ(counter(d, 1.0), 0u);
    ASSERT_TRUE(waitFor([this] { return clock_->sleeps() >= 2; }));
    ASSERT_TRUE(advanceDelivering(500ms, 0));
    ASSERT_EQ(counter(d, 1000.0), 0u);
    clock_->advance(HalfScanAt1kHz);
    for (int scans = 10; scans <= 40; scans += 10)
        ASSERT_TRUE(advanceDelivering(10ms, scans / 8)) << "after " << scans << " scans";

    ASSERT_EQ(counter(d, 0.0), 0u); // after 40 scans, 5 blocks exactly
    ASSERT_TRUE(advanceDelivering(1h, 5));
    ASSERT_EQ(counter(d, 1000.0), 0u);
    clock_->advance(HalfScanAt1kHz);
    for (int scans = 50; scans <= 70; scans += 10)
        ASSERT_TRUE(advanceDelivering(10ms, scans / 8)) << "after " << scans << " scans";

    std::uint32_t io = 99;
    EXPECT_EQ(d.streamEnd(&io), 0u);
    EXPECT_EQ(io, 0u);
    EXPECT_EQ(record.endFlags, 0);
    EXPECT_TRUE(inScanOrder(64));
}

TEST_F(Stream, MoreThanBufferCountBlocksWaitingEndTheStream) {
    // 1000 scans/s of 64 channels: a 1024-byte block every 8 ms. The first call is held while time goes on.
    struct Case {
        std::chrono::microseconds heldFor;
        int blocksWaiting;
        bool overrun;
    };
    for (const Case c : {Case{34ms, 4, false}, Case{42ms, 5, true}, Case{1h, 450'000, true}}) {
        SCOPED_TRACE(c.blocksWaiting);
        record.reset();
        Device &d = device("[device 0]\n");
        record.gate.close();
        ASSERT_EQ(d.streamStart(1024, 4, recordingCallback), 0u);
        ASSERT_EQ(counter(d, 1000.0), 0u);
        clock_->advance(HalfScanAt1kHz + 10ms);
        ASSERT_TRUE(waitFor([] { return record.inside.load(); }));
        clock_->advance(c.heldFor);
        record.gate.open();
        if (c.overrun) {
            ASSERT_TRUE(waitFor([] { return record.endFlags == 1; }));
        } else {
            ASSERT_TRUE(waitFor([&] { return record.calls == 1 + c.blocksWaiting; }));
        }
        std::uint32_t io = 99;
        EXPECT_EQ(d.streamEnd(&io), 0u);
        if (c.overrun) {
            EXPECT_EQ(io, OverrunIoStatus);
            EXPECT_EQ(record.calls, 2) << "the held block, then one last call";
            EXPECT_EQ(record.byteCalls, 1);
            EXPECT_EQ(record.lastBytes, 0u);
        } else {
            EXPECT_EQ(io, 0u);
            EXPECT_EQ(record.calls, 1 + c.blocksWaiting);
            EXPECT_EQ(record.endFlags, 0);
            EXPECT_EQ(record.lastBytes, 1024u);
        }
    }
}

TEST_F(Stream, AnInjectedEndFlagsTheLastBlockAndReportsItsStatus) {
    Device &d = device("[device 0]\nstream.end_after = 5\nstream.io_status = 1117\n");
    ASSERT_EQ(d.streamStart(1024, MaxBufferCount, recordingCallback), 0u);
    ASSERT_EQ(counter(d, 10000.0), 0u);
    clock_->advance(100ms); // 125 blocks complete
    ASSERT_TRUE(waitFor([] { return record.endFlags == 1; }));
    clock_->advance(1s);
    std::uint32_t io = 0;
    EXPECT_EQ(d.streamEnd(&io), 0u);
    EXPECT_EQ(io, 1117u);
    EXPECT_EQ(record.calls, 5);
    EXPECT_EQ(record.lastBytes, 1024u);
}

TEST_F(Stream, EndWaitsForTheRunningCallbackAndNoneRunsAfter) {
    Device &d = device("[device 0]\n");
    record.gate.close();
    ASSERT_EQ(d.streamStart(1024, 64, recordingCallback), 0u);
    ASSERT_EQ(counter(d, 1000.0), 0u);
    clock_->advance(100ms); // 12 blocks complete; the first call is held
    ASSERT_TRUE(waitFor([] { return record.inside.load(); }));

    std::atomic<bool> ended{false};
    std::uint32_t io = 99;
    std::uint32_t st = 99;
    std::thread ender([&] {
        st = d.streamEnd(&io);
        ended = true;
    });
    EXPECT_FALSE(waitFor([&] { return ended.load(); }, 100ms)) << "End returned while a callback ran";
    record.gate.open();
    ender.join();
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(io, 0u);
    EXPECT_FALSE(record.inside);
    const int calls = record.calls;
    EXPECT_GE(calls, 1);
    EXPECT_LE(calls, 12);
    clock_->advance(1s);
    EXPECT_EQ(record.calls, calls);
}

TEST_F(Stream, BusyAndInvalidCallsDuringAStream) {
    Device &d = device("[device 0]\n");
    std::uint32_t io = 0;
    EXPECT_EQ(d.streamEnd(&io), status::InvalidParameter) << "no stream to end";
    EXPECT_EQ(d.streamStart(1024, 64, nullptr), status::InvalidParameter);
    EXPECT_EQ(d.streamStart(1023, 64, recordingCallback), status::InvalidParameter);
    EXPECT_EQ(d.streamStart(0, 64, recordingCallback), status::InvalidParameter);
    EXPECT_EQ(d.streamStart(1024, 0, recordingCallback), status::InvalidParameter);
    EXPECT_EQ(d.streamStart(MaxBufferSize + 2, 64, recordingCallback), status::InvalidParameter);

    ASSERT_EQ(d.streamStart(1024, 64, recordingCallback), 0u);
    EXPECT_EQ(d.streamStart(1024, 64, recordingCallback), status::Busy);
    std::array<double, 64> v{};
    EXPECT_EQ(d.getScanV(v.data()), status::Busy);
    EXPECT_EQ(d.setCal(":AUTO:"), status::Busy);
    std::array<std::uint8_t, 21> b{};
    std::uint32_t size = 21;
    EXPECT_EQ(d.setConfig(b.data(), &size), status::Busy);
    EXPECT_EQ(d.streamEnd(nullptr), status::InvalidParameter);

    record.endInsideOnce = true;
    ASSERT_EQ(counter(d, 10000.0), 0u);
    clock_->advance(10ms);
    ASSERT_TRUE(waitFor([] { return record.endFromInside != 0xFFFFFFFF; }));
    EXPECT_EQ(record.endFromInside, status::Busy) << "a callback cannot end its own stream";
    EXPECT_EQ(d.streamEnd(&io), 0u);
    EXPECT_EQ(d.getScanV(v.data()), 0u);
}

TEST_F(Stream, EveryStreamStartsAtScanZeroAndDestructionEndsOne) {
    // The counter runs throughout; an hour between streams would overrun one that counted from before it.
    Device &d = device("[device 0]\nsignal = test-pattern\n");
    ASSERT_EQ(counter(d, 1000.0), 0u);
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        record.reset();
        clock_->advance(1h);
        ASSERT_EQ(d.streamStart(1024, 4, recordingCallback), 0u);
        clock_->advance(HalfScanAt1kHz);
        const int steps = run % 5;
        for (int scans = 10; scans <= steps * 10; scans += 10)
            ASSERT_TRUE(advanceDelivering(10ms, scans / 8));
        std::uint32_t io = 99;
        ASSERT_EQ(d.streamEnd(&io), 0u);
        EXPECT_EQ(io, 0u);
        EXPECT_EQ(record.calls, steps * 10 / 8);
        EXPECT_TRUE(inScanOrder(64));
    }

    record.reset();
    ASSERT_EQ(d.streamStart(1024, 64, recordingCallback), 0u);
    ASSERT_TRUE(advanceDelivering(20ms, 2));
    sim_.reset(); // ends the stream and joins its thread
    clock_->advance(1s);
    EXPECT_EQ(record.calls, 2);
}

namespace {
// On the library's own clock. Run alone (RUN_SERIAL), with bounds only a broken clock misses.
class RealTime : public Stream {
protected:
    RealTime() { deviceClock_ = systemClock(); }
};
} // namespace

TEST_F(RealTime, TheSystemClockPacesTheStream) {
    Device &d = device("[device 0]\nsignal = test-pattern\n");
    ASSERT_EQ(d.streamStart(1024, MaxBufferCount, recordingCallback), 0u);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(counter(d, 1000.0), 0u);
    ASSERT_TRUE(waitFor([] { return record.calls >= 10; }, 60s));
    std::uint32_t io = 99;
    ASSERT_EQ(d.streamEnd(&io), 0u);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(io, 0u);
    EXPECT_LE(record.calls * 8, 1000 * seconds + 1) << "blocks ahead of the clock";
    EXPECT_TRUE(inScanOrder(64));
}
