// A recording's queue and writer thread, with a stand-in writer that records what it is given.
#include "recorder/PartedWriter.h"
#include "recorder/Recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

using namespace voltview;
namespace fs = std::filesystem;

namespace {

// What a stand-in writer was given, shared with the test.
struct Seen {
    // The recording calls its writer on a thread of its own while the test looks on, so the plain
    // members are guarded by this. The ones the test changes during a run are atomic; callMs, lost
    // and finishFails are set before the recording begins.
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint16_t>>> counts; // first scan, samples
    std::vector<std::uint64_t> voltScans;
    std::vector<double> voltSeconds;
    std::optional<RecordingSummary> summary;
    // With 1, the first call succeeds and the second and later ones fail; a negative value turns
    // failures off.
    std::atomic<int> failAfterCalls{-1}; // a WriteError from this call on
    std::atomic<int> delayMs{0};
    // Simulated time: each call of writeCounts takes `callMs` of it; the flushes say when they came.
    std::atomic<long long> nowMs{0};
    long long callMs = 0;
    std::vector<long long> flushedAtMs;
    int calls = 0;
    std::uint64_t given = 0; // scans taken
    // Taken off `given` when the writer is asked what its file holds, so the two counts a
    // recording reports can be told apart.
    std::uint64_t lost = 0;  // of those, the scans the file lacks, as a write error leaves a buffer
    bool finishFails = false;
    std::vector<std::uint64_t> clocks; // the scan of each clock pair
};

class StandInWriter : public ScanWriter {
public:
    StandInWriter(Seen &seen, int channels) : seen_(seen), channels_(channels) {}
    void writeCounts(std::uint64_t firstScan, const std::uint16_t *counts, std::size_t scanCount) override {
        // Sleeps before taking the lock, so that a slow writer does not keep the test from reading
        // what was seen so far.
        std::this_thread::sleep_for(std::chrono::milliseconds(seen_.delayMs.load()));
        // Time moves before the check, so a call that fails takes its time as well.
        seen_.nowMs += seen_.callMs;
        std::lock_guard lock(seen_.mutex);
        // Comes before anything is stored, so a call that fails leaves no samples and adds nothing
        // to the scans taken.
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
        // Stored before the throw, so a test can see what the writer was told even when completing
        // the file fails.
        seen_.summary = summary;
        if (seen_.finishFails)
            throw WriteError("x.csv: File too large");
    }
    std::uint64_t scansInFile() const override {
        std::lock_guard lock(seen_.mutex);
        return seen_.given - seen_.lost;
    }
    std::uint64_t bytesOnDisk() const override { return 0; }
    void writeClock(std::uint64_t scan, std::int64_t) override {
        std::lock_guard lock(seen_.mutex);
        // Only the scan is kept; the clock's value is real time, which a test cannot predict.
        seen_.clocks.push_back(scan);
    }

private:
    void check() {
        // The caller must hold the mutex, since `calls` is a plain integer. It counts only while a
        // failure is set: with failAfterCalls at 1 the first call compares 0 with 1 and passes,
        // the second compares 1 with 1 and throws.
        if (seen_.failAfterCalls >= 0 && seen_.calls++ >= seen_.failAfterCalls)
            throw WriteError("x.csv: No space left on device");
    }
    Seen &seen_;
    int channels_;
};

class RecordingTest : public testing::Test {
protected:
    void SetUp() override {
        // The process number keeps test programs that run at the same time out of each other's
        // folder.
        folder_ = fs::temp_directory_path() / ("recording-test-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const std::string &name) const { return (folder_ / name).string(); }

    // The writer made here refers to the fixture's `seen_` and creates no file, so a recording
    // must not outlive the test that made it. The name's ending still matters, because the
    // recording checks it.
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
        // A scan is claimed, filled and then published. A full queue, or one at its limit, gives
        // no slot; nothing is published then and the caller learns of it from the result.
        std::uint16_t *slot = queue.claim(index);
        if (!slot)
            return false;
        for (int c = 0; c < queue.channels(); ++c)
            slot[c] = static_cast<std::uint16_t>(index * 10 + c);
        queue.publish(index, 0.0);
        return true;
    }

    // Takes the lock itself, so it must not be called while holding it. It divides by a fixed four
    // channels and checks the last channel of each scan, which would differ if samples had been
    // shifted or mixed between scans.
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
    // The queue is far smaller than the run, so its slots are used many times over.
    auto recording = make("run.csv", SampleKind::Counts, 64);
    recording->begin(info(SampleKind::Counts));
    CountsQueue &queue = *recording->countsQueue();
    std::vector<std::uint64_t> expected;
    for (std::uint64_t scan = 0; scan < 500; ++scan) {
        if (scan >= 100 && scan < 112)
            continue; // dropped before they reached the queue: a gap
        // Waits for the writer instead of losing the scan, so the only gap is the one made on
        // purpose.
        while (!push(queue, scan))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        expected.push_back(scan);
    }
    const RecordingSummary summary = recording->finish("stop");
    EXPECT_EQ(writtenScans(), expected);
    // The finish has ended the writing, so no lock is needed. A run of scans 90 to 99 ends at
    // exactly 100 and is fine; one that starts below 100 and goes beyond it would hide the twelve
    // scans left out.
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
    // Each call now takes at least 50 ms while the queue holds 8 scans, so a loop that pushes
    // without waiting soon finds it full.
    seen_.delayMs = 50;
    CountsQueue &queue = *recording->countsQueue();
    std::uint64_t handedOver = 0;
    for (std::uint64_t scan = 0; scan < 1000; ++scan)
        handedOver += push(queue, scan) ? 1 : 0;
    // Lifted before the finish, which still has to write what is in the queue.
    seen_.delayMs = 0;
    const RecordingSummary summary = recording->finish("stop");
    EXPECT_GT(summary.scansDropped, 0u);
    // Each refused claim costs one scan, so the scans dropped and those handed over add up to the
    // 1000 offered, whatever the timing was.
    EXPECT_EQ(summary.scansDropped, 1000 - handedOver);
    EXPECT_EQ(recording->progress().scansDropped, summary.scansDropped);
    EXPECT_EQ(summary.scansWritten, handedOver);
    EXPECT_EQ(writtenScans().size(), handedOver);
}

// A writer slower than the scans still flushes once a second: each call of it takes 100 ms of simulated
// time, the queue never empties, and the flushes come no further apart than a second and one call.
TEST_F(RecordingTest, AWriterThatFallsBehindStillFlushesOnTime) {
    // Set before the recording begins, because the writer's thread reads it without a lock.
    seen_.callMs = 100;
    // Simulated time moves only when the writer takes scans, so the result does not depend on how
    // fast the machine is.
    auto recording = make("run.h5", SampleKind::Counts, 64, 4, [this] {
        return Recording::Clock::time_point(std::chrono::milliseconds(seen_.nowMs.load()));
    });
    recording->begin(info(SampleKind::Counts));
    CountsQueue &queue = *recording->countsQueue();
    // How many scans this takes depends on the threads, so the loop ends on simulated time. The
    // inner loop checks it as well, so it stops asking for a slot once the time is up.
    for (std::uint64_t scan = 0; seen_.nowMs < 4000; ++scan)
        while (!push(queue, scan) && seen_.nowMs < 4000)
            std::this_thread::yield();
    recording->finish("stop");
    std::lock_guard lock(seen_.mutex);
    // With gaps of at most 1100 ms, flushes come by 1100, 2200 and 3300 ms, so 4 s must show at
    // least three.
    ASSERT_GE(seen_.flushedAtMs.size(), 3u);
    long long previous = 0;
    for (const long long at : seen_.flushedAtMs) {
        // A flush can only come between two calls: one that falls due in the middle of a 100 ms
        // call waits for its end. The first is measured from time 0.
        EXPECT_LE(at - previous, 1000 + 100) << "a flush at " << at << " ms";
        previous = at;
    }
}

// A pair of clocks when writing starts and once a minute after (simulated time), with the scans offered by
// then.
TEST_F(RecordingTest, ClockPairsComeAtTheStartAndOnceAMinute) {
    auto recording = make("run.csv", SampleKind::Counts, 64, 4, [this] {
        return Recording::Clock::time_point(std::chrono::milliseconds(seen_.nowMs.load()));
    });
    recording->begin(info(SampleKind::Counts));
    // Each look under the lock the writer takes.
    const auto waitFor = [this](const std::function<bool()> &done) {
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard lock(seen_.mutex);
                if (done())
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    const auto clocks = [this] { return seen_.clocks.size(); };
    const auto given = [this](std::uint64_t n) { return [this, n] { return seen_.given == n; }; };
    // The first pair is awaited before any scan is pushed, which fixes its scan at 0.
    ASSERT_TRUE(waitFor([&] { return clocks() == 1; }));
    for (std::uint64_t scan = 0; scan < 30; ++scan)
        push(*recording->countsQueue(), scan);
    seen_.nowMs = 59'000;
    // All 30 scans must have been taken before the minute is up; otherwise the scan named by the
    // second pair would depend on the timing.
    ASSERT_TRUE(waitFor(given(30)));
    seen_.nowMs = 60'000;
    ASSERT_TRUE(waitFor([&] { return clocks() == 2; }));
    recording->finish("stop");
    EXPECT_EQ(seen_.clocks, (std::vector<std::uint64_t>{0, 30}));
}

TEST_F(RecordingTest, AWriteErrorEndsTheRecordingAndSaysSo) {
    seen_.failAfterCalls = 1;
    seen_.lost = 1; // the first scan was still in the writer's buffer when the next write failed
    auto recording = make("x.csv", SampleKind::Counts, 64);
    recording->begin(info(SampleKind::Counts));
    CountsQueue &queue = *recording->countsQueue();
    push(queue, 0);
    // Waits up to a second until scan 0 is written in a call of its own. Pushed together with the
    // others it might share their call, and the failure would then strike at a different scan.
    for (int i = 0; i < 200 && writtenScans().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (std::uint64_t scan = 1; scan < 40; ++scan)
        push(queue, scan);
    const RecordingSummary summary = recording->finish("stop");
    EXPECT_EQ(recording->progress().error, "x.csv: No space left on device");
    EXPECT_EQ(summary.ending, "write error: x.csv: No space left on device");
    // One scan was taken and one was lost from the buffer, so the file holds none, while the
    // progress below still counts the one handed over.
    EXPECT_EQ(summary.scansWritten, 0u) << "the scans the file holds, not those handed over";
    EXPECT_EQ(recording->progress().scansWritten, 1u);
    EXPECT_EQ(summary.scansDropped, 0u) << "what comes after the error is not the writer falling behind";
    ASSERT_TRUE(seen_.summary) << "the writer is still asked to complete the file";
}

TEST_F(RecordingTest, AFinishThatFailsReportsTheScansTheFileKept) {
    // Both are set before the recording begins, since the writer's thread reads them. The finish
    // will fail, and the file will lack 7 of the 40 scans.
    seen_.lost = 7;
    seen_.finishFails = true;
    auto recording = make("x.csv", SampleKind::Counts, 64);
    recording->begin(info(SampleKind::Counts));
    for (std::uint64_t scan = 0; scan < 40; ++scan)
        push(*recording->countsQueue(), scan);
    const RecordingSummary summary = recording->finish("stop");
    ASSERT_TRUE(seen_.summary);
    EXPECT_EQ(seen_.summary->scansWritten, 40u) << "the writer is told what it was handed";
    // 40 - 7: after a failed finish the summary given back follows what the writer says its file
    // holds.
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
        // The times need not match any fixed rate, and each must reach the writer unchanged.
        queue.publish(scan, 0.045 * static_cast<double>(scan + 1));
    }
    recording->finish("stop");
    EXPECT_EQ(seen_.voltScans, (std::vector<std::uint64_t>{0, 1, 2}));
    // The times are compared exactly. The last one is written as a product because 0.045 * 3 need
    // not round to the same double as 0.135.
    EXPECT_EQ(seen_.voltSeconds, (std::vector<double>{0.045, 0.09, 0.045 * 3}));
}

TEST_F(RecordingTest, ALimitStopsTheQueueTakingScans) {
    auto recording = make("run.csv", SampleKind::Counts, 64);
    // Set before the recording begins, so no scan can slip in ahead of it.
    recording->countsQueue()->setLimit(3);
    recording->begin(info(SampleKind::Counts));
    for (std::uint64_t scan = 0; scan < 10; ++scan)
        push(*recording->countsQueue(), scan);
    recording->finish("stop");
    EXPECT_EQ(writtenScans(), (std::vector<std::uint64_t>{0, 1, 2}));
    // A scan beyond the limit is refused like one that finds the queue full, but it is not counted
    // as dropped.
    EXPECT_EQ(recording->progress().scansDropped, 0u);
}

TEST_F(RecordingTest, WhatCannotBeRecordedIsRefusedBeforeAnything) {
    // The first is a finished file that must survive, the second a plain file where a folder is
    // needed, and the third a folder under the name of the recording.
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
            // The constructor alone must refuse; begin is not called, so no writer is made for a
            // name that cannot be used.
            make(c.name, SampleKind::Counts, 8);
            ADD_FAILURE() << "accepted";
        } catch (const RecordingRefused &e) {
            EXPECT_TRUE(c.refused);
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            // Searching backwards from position 0 can match only at the start, so this checks that
            // the message begins with the path.
            EXPECT_EQ(std::string(e.what()).rfind(path(c.name), 0), 0u) << "names the file: " << e.what();
        } catch (const WriteError &e) {
            EXPECT_FALSE(c.refused);
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    // The refused file still has its old first line, so the check did not open it for writing.
    std::ifstream kept(path("there.csv"));
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, "kept");

    auto sr = make("run.sr", SampleKind::Volts, 8);
    // The name is fine, so the constructor accepts it; the kind and the rate arrive with begin,
    // which is the first place to refuse them.
    EXPECT_THROW(sr->begin(info(SampleKind::Volts)), RecordingRefused) << "a session holds a fixed rate only";
    auto odd = make("odd.sr", SampleKind::Counts, 8);
    RecordingInfo oddRate = info(SampleKind::Counts);
    // A rate that is not a whole number of hertz is refused for a session.
    oddRate.scanRateHz = 3000.3;
    EXPECT_THROW(odd->begin(oddRate), RecordingRefused);
    EXPECT_FALSE(fs::exists(path("odd.sr"))) << "nothing is written";
}

// ---- A run in parts ----

namespace {

// What one part's stand-in writer was given, marking gaps as the formats do: from the part's start (where
// the part before it ended, or its first scan) and up to the end its finish names.
struct PartSeen {
    std::string path;
    RecordingInfo info;
    std::vector<std::uint64_t> scans;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps; // [from, to)
    std::vector<std::uint64_t> clocks;
    std::optional<RecordingSummary> summary;
    // One past the last scan taken; a later start means that the scans between are missing.
    std::uint64_t next = 0;
    bool started = false;
};

class PartStandIn : public ScanWriter {
public:
    PartStandIn(PartSeen &seen, std::uint64_t bytesPerScan) : seen_(seen), bytesPerScan_(bytesPerScan) {}
    void writeCounts(std::uint64_t firstScan, const std::uint16_t *, std::size_t scanCount) override {
        take(firstScan, scanCount);
    }
    void writeVolts(std::uint64_t scan, double, const double *) override { take(scan, 1); }
    void flush() override {}
    void finish(const RecordingSummary &summary) override {
        // Marks scans lost after the part's last one: with scans 0 to 7 and an end of 10, the gap
        // is [8, 10). A part that took no scan marks nothing.
        if (seen_.started && summary.endScan > seen_.next)
            seen_.gaps.emplace_back(seen_.next, summary.endScan);
        seen_.summary = summary;
    }
    std::uint64_t scansInFile() const override { return seen_.scans.size(); }
    // An invented size that grows steadily: at 10 bytes a scan, a limit of 250 is reached at
    // exactly 15 scans.
    std::uint64_t bytesOnDisk() const override { return 100 + seen_.scans.size() * bytesPerScan_; }
    void writeClock(std::uint64_t scan, std::int64_t) override { seen_.clocks.push_back(scan); }

private:
    void take(std::uint64_t first, std::uint64_t count) {
        if (!seen_.started) {
            seen_.started = true;
            // A part that follows another starts where that one ended, so scans missing at its
            // front become a gap: a start of 10 and a first scan of 13 give [10, 13). Without a
            // given start the first scan is the start and there is no gap.
            seen_.next = seen_.info.startsAtFirstScan ? seen_.info.firstScan : first;
        }
        // Fails on a scan that was already taken or that belongs before this part.
        ASSERT_GE(first, seen_.next);
        if (first > seen_.next)
            seen_.gaps.emplace_back(seen_.next, first);
        for (std::uint64_t i = 0; i < count; ++i)
            seen_.scans.push_back(first + i);
        seen_.next = first + count;
    }
    PartSeen &seen_;
    std::uint64_t bytesPerScan_;
};

struct Parts {
    // A deque keeps its elements in place when it grows at the end. Each part's writer holds a
    // reference to its own element, which a growing vector would leave dangling.
    std::deque<PartSeen> seen;
    // Declared after `seen` so that it is destroyed first, while the elements its writers refer to
    // still exist.
    std::unique_ptr<PartedWriter> writer;

    Parts(const std::string &path, SampleKind kind, const RecordingPlan &plan,
          std::uint64_t bytesPerScan = 10, bool makeFiles = false) {
        RecordingInfo info;
        info.kind = kind;
        info.channels = 1;
        // At this rate, 0.01 s in a plan is 10 scans and 0.001 s is a single one.
        info.scanRateHz = 1000.0;
        info.startUtc = "2026-12-18T00:00:00.000Z";
        writer = std::make_unique<PartedWriter>(
            path, info, plan,
            [this, bytesPerScan, makeFiles](const std::string &partPath, const RecordingInfo &part) {
                // Real files are made only for the test of deleted parts; the others use a folder
                // that need not exist.
                if (makeFiles)
                    std::ofstream(partPath) << "part " << part.part << '\n';
                seen.push_back(PartSeen{partPath, part, {}, {}, {}, {}, 0, false});
                return std::make_unique<PartStandIn>(seen.back(), bytesPerScan);
            },
            [] {
                // A fixed pair, so that a test can recognise scan 7 in each part it was written
                // to.
                return PartedWriter::ClockPair{7, 0};
            });
    }
};

} // namespace

// Where parts end: on time a fixed count of scans (10 here) counted from scan 0, a call that straddles a
// boundary split there, a gap across a boundary marked on both sides, parts of one scan; on size once a
// part reaches it; polled scans by their seconds. Every scan lands in exactly one part, and the parts' scans
// and marked gaps cover the run without a hole or an overlap.
TEST(PartedWriterTest, PartsEndOnTheirBoundariesAndHoldEveryScanOnce) {
    // One channel, so 64 zeros cover the longest single call in the cases.
    const std::uint16_t counts[64] = {};
    const double volts[1] = {0.0};
    const struct Case {
        const char *name;
        // The first three values are the seconds a part lasts, the bytes it may reach and the
        // number of parts to keep; zero sets no bound.
        RecordingPlan plan;
        SampleKind kind;
        std::vector<std::pair<std::uint64_t, std::size_t>> calls; // first scan, count
        std::vector<std::uint64_t> expectedFirstScans;            // the parts' first_scan
        std::vector<std::size_t> expectedScans;                   // the scans each part holds
    } cases[] = {
        {"calls straddle boundaries",
         {0.01, 0, 0, 0},
         SampleKind::Counts,
         {{0, 7}, {7, 7}, {14, 13}},
         {0, 10, 20},
         {10, 10, 7}},
        {"armed mid-run", {0.01, 0, 0, 0}, SampleKind::Counts, {{13, 20}}, {13, 20, 30}, {7, 10, 3}},
        {"a gap across a boundary",
         {0.01, 0, 0, 0},
         SampleKind::Counts,
         {{0, 8}, {13, 13}},
         {0, 10, 20},
         {8, 7, 6}},
        {"a gap over whole parts", {0.01, 0, 0, 0}, SampleKind::Counts, {{0, 5}, {35, 5}}, {0, 10}, {5, 5}},
        {"one scan a part", {0.001, 0, 0, 0}, SampleKind::Counts, {{0, 4}}, {0, 1, 2, 3}, {1, 1, 1, 1}},
        {"on size", {0, 250, 0, 0}, SampleKind::Counts, {{0, 64}}, {0, 15, 30, 45, 60}, {15, 15, 15, 15, 4}},
        {"on size or time, whichever first",
         {0.02, 250, 0, 0},
         SampleKind::Counts,
         {{0, 45}},
         {0, 15, 20, 35, 40},
         {15, 5, 15, 5, 5}},
    };
    // With both limits, 20 scans or 15 by size, parts start at 0, 15, 20, 35 and 40: size ends the
    // first at 15, and the time boundary at 20 still counts from scan 0, which leaves 5 scans for
    // the second. In the gap over whole parts, the second part starts at 10, marks [10, 35) and
    // holds scans 35 to 39, so no empty parts are made.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Parts parts("/nowhere/run.csv", c.kind, c.plan);
        std::vector<std::uint64_t> handed;
        for (const auto &[first, count] : c.calls) {
            parts.writer->writeCounts(first, counts, count);
            for (std::uint64_t i = 0; i < count; ++i)
                handed.push_back(first + i);
        }
        RecordingSummary summary;
        // One past the last scan handed over, so no gap is due at the end of the run.
        summary.endScan = handed.back() + 1;
        parts.writer->finish(summary);

        std::vector<std::uint64_t> firstScans, scans, covered;
        std::vector<std::size_t> sizes;
        for (const PartSeen &part : parts.seen) {
            // The part's number is padded to six digits, so part 12 is run-part000012.csv.
            EXPECT_EQ(part.path, "/nowhere/run-part" +
                                     std::string(6 - std::to_string(part.info.part).size(), '0') +
                                     std::to_string(part.info.part) + ".csv");
            firstScans.push_back(part.info.startsAtFirstScan ? part.info.firstScan : part.scans.front());
            sizes.push_back(part.scans.size());
            scans.insert(scans.end(), part.scans.begin(), part.scans.end());
            // Each part's gaps are spelled out scan by scan and sorted together with its scans.
            // The parts themselves are joined in the order they were made, so a scan in the wrong
            // part, twice or nowhere breaks the comparison with the run.
            std::vector<std::uint64_t> own = part.scans;
            for (const auto &[from, to] : part.gaps)
                for (std::uint64_t s = from; s < to; ++s)
                    own.push_back(s);
            std::sort(own.begin(), own.end());
            covered.insert(covered.end(), own.begin(), own.end());
            ASSERT_TRUE(part.summary) << part.path << " was completed";
            // Each part is told its own count, not that of the whole run.
            EXPECT_EQ(part.summary->scansWritten, part.scans.size());
        }
        EXPECT_EQ(firstScans, c.expectedFirstScans);
        EXPECT_EQ(sizes, c.expectedScans);
        EXPECT_EQ(scans, handed) << "every scan once, in order";
        // Starts at the first scan handed over, so a run armed at scan 13 is expected to cover 13
        // to 32, with nothing before it.
        std::vector<std::uint64_t> run(summary.endScan - handed.front());
        std::iota(run.begin(), run.end(), handed.front());
        EXPECT_EQ(covered, run) << "scans and gaps cover the run once";
        EXPECT_EQ(parts.writer->parts(), parts.seen.size());
        EXPECT_EQ(parts.writer->scansInFile(), handed.size());
    }

    // Polled scans 0.3 s apart, parts of a second by their times: 0.0-0.9, 1.2-1.8, 2.1-2.7, 3.0.
    Parts polled("/nowhere/poll.h5", SampleKind::Volts, {1.0, 0, 0, 0});
    // Scan 3 at 0.9 s is the last of the first second and scan 10 at 3.0 s opens the fourth, which
    // gives parts of 4, 3, 3 and 1 scans.
    for (std::uint64_t scan = 0; scan <= 10; ++scan)
        polled.writer->writeVolts(scan, 0.3 * static_cast<double>(scan), volts);
    polled.writer->finish(RecordingSummary{});
    std::vector<std::size_t> sizes;
    for (const PartSeen &part : polled.seen)
        sizes.push_back(part.scans.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 3, 3, 1}));
    EXPECT_EQ(polled.seen[1].clocks, (std::vector<std::uint64_t>{7})) << "a clock pair at each part's start";
    EXPECT_EQ(polled.seen[1].info.part, 2u);
}

// --keep: the oldest completed parts go, but never a file this run did not make, nor one put in a part's
// place after it was made.
TEST_F(RecordingTest, KeepDeletesOnlyThisRunsOldestParts) {
    // Named like a part of this run but made before it, so the run must leave it there.
    std::ofstream(path("run-part000099.csv")) << "someone else's\n";
    // One scan a part, at most two completed parts kept, and real files to delete.
    Parts parts(path("run.csv"), SampleKind::Counts, {0.001, 0, 2, 0}, 10, true);
    const std::uint16_t counts[8] = {};
    parts.writer->writeCounts(0, counts, 2); // parts 1 and 2; 1 is complete
    // Made under another name and moved over part 1, so the path now leads to a different file.
    // Writing into part 1 itself would have left it the file that the run made.
    std::ofstream(path("other")) << "put in its place\n";
    fs::rename(path("other"), path("run-part000001.csv"));
    // Scans 2 to 4 make parts 3 to 5. Keeping two means that parts 1 to 3 are due to go: 2 and 3
    // are deleted, and 1 is spared because it is no longer the file this run made.
    parts.writer->writeCounts(2, counts, 3);
    parts.writer->finish(RecordingSummary{});
    std::vector<std::string> there;
    for (const auto &entry : fs::directory_iterator(folder_))
        there.push_back(entry.path().filename().string());
    // A folder is listed in no particular order.
    std::sort(there.begin(), there.end());
    EXPECT_EQ(there, (std::vector<std::string>{"run-part000001.csv", "run-part000004.csv",
                                               "run-part000005.csv", "run-part000099.csv"}));
    EXPECT_EQ(parts.writer->parts(), 5u);
    // The files counted as kept are parts 4 and 5; the one put in the place of part 1 is not among
    // them.
    EXPECT_EQ(parts.writer->partsKept(), 2u);
}

// A run in parts takes its name by its parts: one there refuses the recording unless it may replace it.
TEST_F(RecordingTest, ARunInPartsIsRefusedWhereItsPartsAreThere) {
    const RecordingPlan plan{60.0, 0, 0, 0};
    const auto factory = [](Format, const std::string &, const RecordingInfo &, bool) {
        // An empty pointer is enough, because these recordings are only constructed and do not
        // begin.
        return std::unique_ptr<ScanWriter>();
    };
    std::ofstream(path("run.csv")) << "one file of an earlier run\n";
    // The file has the run's plain name, which a run in parts does not write to, so it is not in
    // the way.
    EXPECT_NO_THROW(
        Recording(path("run.csv"), SampleKind::Counts, 4, false, 8, factory, Recording::Clock::now, plan));
    // Part 3 is there without parts 1 and 2, so looking for the first part alone would miss it.
    std::ofstream(path("run-part000003.csv")) << "kept\n";
    EXPECT_THROW(
        Recording(path("run.csv"), SampleKind::Counts, 4, false, 8, factory, Recording::Clock::now, plan),
        RecordingRefused);
    // The same files are there, but this time the recording may replace them.
    EXPECT_NO_THROW(
        Recording(path("run.csv"), SampleKind::Counts, 4, true, 8, factory, Recording::Clock::now, plan));
}
