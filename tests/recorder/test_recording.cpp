// A recording's queue and writer thread, with a stand-in writer that records what it is given.
#include "recorder/Recording.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using namespace voltview;
namespace fs = std::filesystem;

namespace {

// What a stand-in writer was given, shared with the test.
struct Seen {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint16_t>>> counts; // first scan, samples
    std::vector<std::uint64_t> voltScans;
    std::vector<double> voltSeconds;
    std::optional<RecordingSummary> summary;
    std::atomic<int> failAfterCalls{-1}; // a WriteError from this call on
    std::atomic<int> delayMs{0};
    // Simulated time: each call of writeCounts takes `callMs` of it; the flushes say when they came.
    std::atomic<long long> nowMs{0};
    long long callMs = 0;
    std::vector<long long> flushedAtMs;
    int calls = 0;
    std::uint64_t given = 0; // scans taken
    std::uint64_t lost = 0;  // of those, the scans the file lacks, as a write error leaves a buffer
    bool finishFails = false;
};

class StandInWriter : public ScanWriter {
public:
    StandInWriter(Seen &seen, int channels) : seen_(seen), channels_(channels) {}
    void writeCounts(std::uint64_t firstScan, const std::uint16_t *counts, std::size_t scanCount) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(seen_.delayMs.load()));
        seen_.nowMs += seen_.callMs;
        std::lock_guard lock(seen_.mutex);
        check();
        seen_.counts.emplace_back(firstScan,
                                  std::vector<std::uint16_t>(counts, counts + scanCount * channels_));
        seen_.given += scanCount;
    }
    void writeVolts(std::uint64_t scan, double seconds, const double *) override {
        std::lock_guard lock(seen_.mutex);
        check();
        seen_.voltScans.push_back(scan);
        seen_.voltSeconds.push_back(seconds);
        ++seen_.given;
    }
    void flush() override {
        std::lock_guard lock(seen_.mutex);
        seen_.flushedAtMs.push_back(seen_.nowMs.load());
    }
    void finish(const RecordingSummary &summary) override {
        std::lock_guard lock(seen_.mutex);
        seen_.summary = summary;
        if (seen_.finishFails)
            throw WriteError("x.csv: File too large");
    }
    std::uint64_t scansInFile() const override {
        std::lock_guard lock(seen_.mutex);
        return seen_.given - seen_.lost;
    }
    std::uint64_t bytesOnDisk() const override { return 0; }

private:
    void check() {
        if (seen_.failAfterCalls >= 0 && seen_.calls++ >= seen_.failAfterCalls)
            throw WriteError("x.csv: No space left on device");
    }
    Seen &seen_;
    int channels_;
};

class RecordingTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("recording-test-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const std::string &name) const { return (folder_ / name).string(); }

    std::unique_ptr<Recording> make(const std::string &name, SampleKind kind, std::size_t queueScans,
                                    int channels = 4, Recording::Now now = Recording::Clock::now) {
        return std::make_unique<Recording>(
            path(name), kind, channels, false, queueScans,
            [this, channels](Format, const std::string &, const RecordingInfo &, bool) {
                return std::make_unique<StandInWriter>(seen_, channels);
            },
            std::move(now));
    }

    static RecordingInfo info(SampleKind kind) {
        RecordingInfo i;
        i.kind = kind;
        i.channels = 4;
        i.scanRateHz = 1000.0;
        return i;
    }

    // Fills and hands over scan `index`: sample c of it is index * 10 + c.
    static bool push(CountsQueue &queue, std::uint64_t index) {
        std::uint16_t *slot = queue.claim(index);
        if (!slot)
            return false;
        for (int c = 0; c < queue.channels(); ++c)
            slot[c] = static_cast<std::uint16_t>(index * 10 + c);
        queue.publish(index, 0.0);
        return true;
    }

    std::vector<std::uint64_t> writtenScans() {
        std::lock_guard lock(seen_.mutex);
        std::vector<std::uint64_t> scans;
        for (const auto &[first, samples] : seen_.counts)
            for (std::size_t s = 0; s < samples.size() / 4; ++s) {
                scans.push_back(first + s);
                EXPECT_EQ(samples[s * 4 + 3], (first + s) * 10 + 3) << "scan " << first + s;
            }
        return scans;
    }

    fs::path folder_;
    Seen seen_;
};

} // namespace

TEST_F(RecordingTest, WritesEveryScanInOrderAndSplitsAtEachGap) {
    auto recording = make("run.csv", SampleKind::Counts, 64);
    recording->begin(info(SampleKind::Counts));
    CountsQueue &queue = *recording->countsQueue();
    std::vector<std::uint64_t> expected;
    for (std::uint64_t scan = 0; scan < 500; ++scan) {
        if (scan >= 100 && scan < 112)
            continue; // dropped before they reached the queue: a gap
        while (!push(queue, scan))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        expected.push_back(scan);
    }
    const RecordingSummary summary = recording->finish("stop");
    EXPECT_EQ(writtenScans(), expected);
    for (const auto &[first, samples] : seen_.counts)
        EXPECT_FALSE(first < 100 && first + samples.size() / 4 > 100) << "a run of scans crosses the gap";
    EXPECT_EQ(summary.scansWritten, expected.size());
    EXPECT_EQ(summary.ending, "stop");
    ASSERT_TRUE(seen_.summary);
    EXPECT_EQ(seen_.summary->scansWritten, expected.size());
}

TEST_F(RecordingTest, AWriterThatFallsBehindCostsWholeScansAndTheExactCountIsReported) {
    auto recording = make("run.h5", SampleKind::Counts, 8);
    recording->begin(info(SampleKind::Counts));
    seen_.delayMs = 50;
    CountsQueue &queue = *recording->countsQueue();
    std::uint64_t handedOver = 0;
    for (std::uint64_t scan = 0; scan < 1000; ++scan)
        handedOver += push(queue, scan) ? 1 : 0;
    seen_.delayMs = 0;
    const RecordingSummary summary = recording->finish("stop");
    EXPECT_GT(summary.scansDropped, 0u);
    EXPECT_EQ(summary.scansDropped, 1000 - handedOver);
    EXPECT_EQ(recording->progress().scansDropped, summary.scansDropped);
    EXPECT_EQ(summary.scansWritten, handedOver);
    EXPECT_EQ(writtenScans().size(), handedOver);
}

// A writer slower than the scans still flushes once a second: each call of it takes 100 ms of simulated
// time, the queue never empties, and the flushes come no further apart than a second and one call.
TEST_F(RecordingTest, AWriterThatFallsBehindStillFlushesOnTime) {
    seen_.callMs = 100;
    auto recording = make("run.h5", SampleKind::Counts, 64, 4, [this] {
        return Recording::Clock::time_point(std::chrono::milliseconds(seen_.nowMs.load()));
    });
    recording->begin(info(SampleKind::Counts));
    CountsQueue &queue = *recording->countsQueue();
    for (std::uint64_t scan = 0; seen_.nowMs < 4000; ++scan)
        while (!push(queue, scan) && seen_.nowMs < 4000)
            std::this_thread::yield();
    recording->finish("stop");
    std::lock_guard lock(seen_.mutex);
    ASSERT_GE(seen_.flushedAtMs.size(), 3u);
    long long previous = 0;
    for (const long long at : seen_.flushedAtMs) {
        EXPECT_LE(at - previous, 1000 + 100) << "a flush at " << at << " ms";
        previous = at;
    }
}

TEST_F(RecordingTest, AWriteErrorEndsTheRecordingAndSaysSo) {
    seen_.failAfterCalls = 1;
    seen_.lost = 1; // the first scan was still in the writer's buffer when the next write failed
    auto recording = make("x.csv", SampleKind::Counts, 64);
    recording->begin(info(SampleKind::Counts));
    CountsQueue &queue = *recording->countsQueue();
    push(queue, 0);
    for (int i = 0; i < 200 && writtenScans().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (std::uint64_t scan = 1; scan < 40; ++scan)
        push(queue, scan);
    const RecordingSummary summary = recording->finish("stop");
    EXPECT_EQ(recording->progress().error, "x.csv: No space left on device");
    EXPECT_EQ(summary.ending, "write error: x.csv: No space left on device");
    EXPECT_EQ(summary.scansWritten, 0u) << "the scans the file holds, not those handed over";
    EXPECT_EQ(recording->progress().scansWritten, 1u);
    EXPECT_EQ(summary.scansDropped, 0u) << "what comes after the error is not the writer falling behind";
    ASSERT_TRUE(seen_.summary) << "the writer is still asked to complete the file";
}

TEST_F(RecordingTest, AFinishThatFailsReportsTheScansTheFileKept) {
    seen_.lost = 7;
    seen_.finishFails = true;
    auto recording = make("x.csv", SampleKind::Counts, 64);
    recording->begin(info(SampleKind::Counts));
    for (std::uint64_t scan = 0; scan < 40; ++scan)
        push(*recording->countsQueue(), scan);
    const RecordingSummary summary = recording->finish("stop");
    ASSERT_TRUE(seen_.summary);
    EXPECT_EQ(seen_.summary->scansWritten, 40u) << "the writer is told what it was handed";
    EXPECT_EQ(summary.scansWritten, 33u);
    EXPECT_EQ(recording->progress().error, "x.csv: File too large");
}

TEST_F(RecordingTest, PolledScansKeepTheirTimes) {
    auto recording = make("poll.csv", SampleKind::Volts, 16);
    recording->begin(info(SampleKind::Volts));
    VoltsQueue &queue = *recording->voltsQueue();
    for (std::uint64_t scan = 0; scan < 3; ++scan) {
        double *slot = queue.claim(scan);
        ASSERT_NE(slot, nullptr);
        slot[0] = 1.5;
        queue.publish(scan, 0.045 * static_cast<double>(scan + 1));
    }
    recording->finish("stop");
    EXPECT_EQ(seen_.voltScans, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(seen_.voltSeconds, (std::vector<double>{0.045, 0.09, 0.045 * 3}));
}

TEST_F(RecordingTest, ALimitStopsTheQueueTakingScans) {
    auto recording = make("run.csv", SampleKind::Counts, 64);
    recording->countsQueue()->setLimit(3);
    recording->begin(info(SampleKind::Counts));
    for (std::uint64_t scan = 0; scan < 10; ++scan)
        push(*recording->countsQueue(), scan);
    recording->finish("stop");
    EXPECT_EQ(writtenScans(), (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(recording->progress().scansDropped, 0u);
}

TEST_F(RecordingTest, WhatCannotBeRecordedIsRefusedBeforeAnything) {
    std::ofstream(path("there.csv")) << "kept\n";
    std::ofstream(path("plain-file")) << "not a folder\n";
    fs::create_directory(path("folder.csv"));
    const struct {
        std::string name;
        bool refused; // RecordingRefused, else WriteError
        std::string says;
    } cases[] = {
        {"run.txt", true, "the file name must end in .csv, .h5 or .sr"},
        {"run", true, "the file name must end in"},
        {"there.csv", true, "the file is there already, and is kept"},
        {"missing/run.csv", false,
         "the folder " + path("missing") + " cannot be used (No such file or directory)"},
        {"plain-file/run.csv", false, path("plain-file") + " is not a folder"},
        {"folder.csv", false, "a folder of that name is there"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            make(c.name, SampleKind::Counts, 8);
            ADD_FAILURE() << "accepted";
        } catch (const RecordingRefused &e) {
            EXPECT_TRUE(c.refused);
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind(path(c.name), 0), 0u) << "names the file: " << e.what();
        } catch (const WriteError &e) {
            EXPECT_FALSE(c.refused);
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    std::ifstream kept(path("there.csv"));
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, "kept");

    auto sr = make("run.sr", SampleKind::Volts, 8);
    EXPECT_THROW(sr->begin(info(SampleKind::Volts)), RecordingRefused) << "a session holds a fixed rate only";
    auto odd = make("odd.sr", SampleKind::Counts, 8);
    RecordingInfo oddRate = info(SampleKind::Counts);
    oddRate.scanRateHz = 3000.3;
    EXPECT_THROW(odd->begin(oddRate), RecordingRefused);
    EXPECT_FALSE(fs::exists(path("odd.sr"))) << "nothing is written";
}
