// The stream thread: order, pacing, overrun, injected ends and the guarantees of ending a stream.
#include "Simulator.h"
#include "Status.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace kalvex_sim;
using namespace std::chrono_literals;

namespace {

// The callback has no context argument, so what it records lives here; one stream runs at a time.
struct Record {
    std::vector<std::uint16_t> samples = std::vector<std::uint16_t>(1 << 20);
    std::atomic<std::size_t> count{0};
    std::atomic<int> calls{0};
    std::atomic<int> byteCalls{0};
    std::atomic<int> endFlags{0};
    std::atomic<std::uint32_t> lastBytes{0};
    std::atomic<bool> inside{false};
    std::atomic<int> sleepMs{0};
    std::atomic<std::uint32_t> endFromInside{0xFFFFFFFF};
    Device *device = nullptr;
    bool endInsideOnce = false;

    void reset() {
        count = 0;
        calls = 0;
        byteCalls = 0;
        endFlags = 0;
        lastBytes = 0;
        sleepMs = 0;
        endFromInside = 0xFFFFFFFF;
        endInsideOnce = false;
    }
};
Record record;

void recordingCallback(const std::uint16_t *buffer, std::uint32_t bytes, std::uint32_t flags) {
    record.inside = true;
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
    if (const int ms = record.sleepMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ++record.calls;
    record.inside = false;
}

class Stream : public testing::Test {
protected:
    void SetUp() override { record.reset(); }

    Device &device(const std::string &config, std::uint8_t code = 0, int last = 63) {
        ParseResult r = parseConfig(config);
        EXPECT_FALSE(r.error);
        sim_ = std::make_unique<Simulator>(r.config);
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

    template <typename Pred> static bool waitFor(Pred pred, std::chrono::milliseconds limit = 5s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::unique_ptr<Simulator> sim_;
};

} // namespace

TEST_F(Stream, DeliversScansInChannelOrderAtTheCounterRate) {
    for (const bool differential : {false, true}) {
        SCOPED_TRACE(differential);
        record.reset();
        const int channels = differential ? 32 : 64;
        Device &d = device("[device 0]\nsignal = test-pattern\n", differential ? 8 : 0, channels - 1);
        ASSERT_EQ(d.streamStart(1024, 64, recordingCallback), 0u);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(counter(d, 1000.0), 0u);
        std::this_thread::sleep_for(600ms);
        std::uint32_t io = 99;
        ASSERT_EQ(d.streamEnd(&io), 0u);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(io, 0u);
        EXPECT_EQ(record.endFlags, 0);
        EXPECT_EQ(record.lastBytes, 1024u);

        // Generous bounds: this checks the pacing, not the machine.
        const double scans = static_cast<double>(record.count) / channels;
        EXPECT_GT(scans, 0.7 * 1000 * seconds - 64);
        EXPECT_LT(scans, 1.1 * 1000 * seconds + 16);
        for (std::size_t i = 0; i < record.count; ++i) {
            const int channel = static_cast<int>(i % channels);
            ASSERT_EQ(record.samples[i], Measurement::patternCount(channel, i / channels)) << "sample " << i;
        }
    }
}

TEST_F(Stream, BlocksNeedNotHoldWholeScans) {
    Device &d = device("[device 0]\nsignal = test-pattern\n");
    ASSERT_EQ(d.streamStart(200, 64, recordingCallback), 0u); // 100 samples: a scan and a half
    ASSERT_EQ(counter(d, 2000.0), 0u);
    ASSERT_TRUE(waitFor([] { return record.calls >= 50; }));
    std::uint32_t io = 0;
    ASSERT_EQ(d.streamEnd(&io), 0u);
    EXPECT_EQ(record.count, record.calls * 100u);
    for (std::size_t i = 0; i < record.count; ++i)
        ASSERT_EQ(record.samples[i], Measurement::patternCount(static_cast<int>(i % 64), i / 64)) << i;
}

TEST_F(Stream, NothingFlowsWhileTheCounterIsStopped) {
    Device &d = device("[device 0]\n");
    ASSERT_EQ(counter(d, 0.0), 0u);
    ASSERT_EQ(d.streamStart(1024, 64, recordingCallback), 0u);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(record.calls, 0);
    ASSERT_EQ(counter(d, 5000.0), 0u);
    EXPECT_TRUE(waitFor([] { return record.calls >= 3; }));
    ASSERT_EQ(counter(d, 0.0), 0u);
    std::this_thread::sleep_for(20ms);
    const int paused = record.calls;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(record.calls, paused);
    std::uint32_t io = 0;
    EXPECT_EQ(d.streamEnd(&io), 0u);
}

TEST_F(Stream, ACallbackFallingBehindEndsTheStreamAndIsReported) {
    Device &d = device("[device 0]\n");
    record.sleepMs = 200; // far longer than 4 blocks of 8 scans take at 10 kHz
    ASSERT_EQ(d.streamStart(1024, 4, recordingCallback), 0u);
    ASSERT_EQ(counter(d, 10000.0), 0u);
    ASSERT_TRUE(waitFor([] { return record.endFlags == 1; }));
    EXPECT_EQ(record.lastBytes, 0u);
    EXPECT_EQ(record.byteCalls, 1);
    std::uint32_t io = 0;
    EXPECT_EQ(d.streamEnd(&io), 0u);
    EXPECT_EQ(io, OverrunIoStatus);
    EXPECT_NE(io, 0u);
}

TEST_F(Stream, AnInjectedEndFlagsTheLastBlockAndReportsItsStatus) {
    Device &d = device("[device 0]\nstream.end_after = 5\nstream.io_status = 1117\n");
    ASSERT_EQ(d.streamStart(1024, 64, recordingCallback), 0u);
    ASSERT_EQ(counter(d, 10000.0), 0u);
    ASSERT_TRUE(waitFor([] { return record.endFlags == 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(record.calls, 5);
    EXPECT_EQ(record.lastBytes, 1024u);
    std::uint32_t io = 0;
    EXPECT_EQ(d.streamEnd(&io), 0u);
    EXPECT_EQ(io, 1117u);
}

TEST_F(Stream, NoCallbackRunsAfterEndReturns) {
    Device &d = device("[device 0]\n");
    record.sleepMs = 30;
    ASSERT_EQ(d.streamStart(1024, 64, recordingCallback), 0u);
    ASSERT_EQ(counter(d, 10000.0), 0u);
    ASSERT_TRUE(waitFor([] { return record.inside.load(); }));
    std::uint32_t io = 0;
    ASSERT_EQ(d.streamEnd(&io), 0u); // called while a callback sleeps
    EXPECT_FALSE(record.inside);
    const int calls = record.calls;
    std::this_thread::sleep_for(100ms);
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
    ASSERT_TRUE(waitFor([] { return record.endFromInside != 0xFFFFFFFF; }));
    EXPECT_EQ(record.endFromInside, status::Busy) << "a callback cannot end its own stream";
    EXPECT_EQ(d.streamEnd(&io), 0u);
    EXPECT_EQ(d.getScanV(v.data()), 0u);
}

TEST_F(Stream, RestartsAndDestructionWhileStreaming) {
    Device &d = device("[device 0]\n");
    ASSERT_EQ(counter(d, 20000.0), 0u);
    for (int run = 0; run < 20; ++run) {
        ASSERT_EQ(d.streamStart(1024, 64, recordingCallback), 0u);
        std::this_thread::sleep_for(2ms);
        std::uint32_t io = 0;
        ASSERT_EQ(d.streamEnd(&io), 0u);
        EXPECT_EQ(io, 0u);
    }
    ASSERT_EQ(d.streamStart(1024, 64, recordingCallback), 0u);
    ASSERT_TRUE(waitFor([] { return record.calls > 0; }));
    sim_.reset(); // ends the stream and joins its thread
    const int calls = record.calls;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(record.calls, calls);
}
