// One run's protocol against the recording stand-in for the device library: the calls of the start-up, Go
// and Stop in their order for both kinds, every failure at every step, every ending with its words and
// exit status.
#include "acquisition/PolledScan.h"
#include "acquisition/Stream.h"
#include "recorder/ScanWriter.h"
#include "run/Run.h"
#include "tests/fakes/FakeKalvex.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <unistd.h>
#include <vector>

using namespace voltview;
using fake_kalvex::calls;
using fake_kalvex::ops;
using fake_kalvex::script;

namespace {

using Ops = std::vector<std::string>;

class RunProtocol : public testing::Test {
protected:
    void SetUp() override { fake_kalvex::reset(); }

    // A run after its start-up, with the calls so far forgotten.
    voltview::Run &started(ProgramKind kind) {
        // The new run is built before the assignment destroys the one held so far, so a reference
        // from an earlier started() dangles after this line. Calls made by the old run's
        // destructor land before the clear() below and stay out of the test's record.
        run_ = std::make_unique<voltview::Run>(kind, OnlyDevice);
        // The list of failures is dropped here: a test may script a device without a calibration
        // beforehand and still get a run it can Go with.
        run_->startUp(0, false, voltview::Run::FirstBlock::Send);
        calls().clear();
        return *run_;
    }

    std::unique_ptr<voltview::Run> run_;
};

const char *name(ProgramKind kind) {
    return kind == ProgramKind::Stream ? "stream" : "polled scans";
}

} // namespace

// Uses its own runs instead of started(), which would have made the start-up already and cleared
// the calls this test looks at.
TEST_F(RunProtocol, StartUpAsksForCalibrationStopsAPolledCounterAndSendsTheBlockOrKeepsIt) {
    const struct {
        ProgramKind kind;
        voltview::Run::FirstBlock firstBlock;
        Ops ops;
        // The expected values of two bytes in the configuration block. They depend on the kind of
        // program but not on Send or Keep: the block is built either way, and Keep just leaves
        // ADC_SetConfig out.
        std::uint8_t byte19, byte20;
    } cases[] = {
        {ProgramKind::PolledScan,
         voltview::Run::FirstBlock::Send,
         {"ADC_QueryCal", "CTR_StartOutputFreq", "ADC_SetConfig"},
         14,
         0x00},
        {ProgramKind::PolledScan,
         voltview::Run::FirstBlock::Keep,
         {"ADC_QueryCal", "CTR_StartOutputFreq"},
         14,
         0x00},
        {ProgramKind::Stream, voltview::Run::FirstBlock::Send, {"ADC_QueryCal", "ADC_SetConfig"}, 0, 0x30},
        {ProgramKind::Stream, voltview::Run::FirstBlock::Keep, {"ADC_QueryCal"}, 0, 0x30},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(name(c.kind));
        fake_kalvex::reset();
        voltview::Run run(c.kind, OnlyDevice);
        EXPECT_TRUE(calls().empty()) << "no call before the start-up";
        // An empty list means that no call failed. The range 3 passed here must turn up in bytes 0
        // and 15 of the block below.
        EXPECT_TRUE(run.startUp(3, false, c.firstBlock).empty());
        EXPECT_EQ(ops(), c.ops);
        EXPECT_TRUE(run.hasCalibration());
        const kalvex::ConfigBlock::Bytes b = run.config().bytes();
        EXPECT_EQ(b[0], 3);
        EXPECT_EQ(b[15], 3);
        EXPECT_EQ(b[16], 0);
        EXPECT_EQ(b[17], 5);
        EXPECT_EQ(b[19], c.byte19);
        EXPECT_EQ(b[20], c.byte20) << "a stream writes its channel range with the range";
    }
}

// Three calls are scripted to fail but two failures come back, in the order of the calls. The
// status 50 from ADC_QueryCal means a device without a calibration, so it shows in
// hasCalibration() and not in the list. ADC_SetConfig is still reached after the counter's
// failure.
TEST_F(RunProtocol, StartUpFailuresComeBackAsDataAndTheStartUpGoesOn) {
    script().queryCal = 50;
    script().counter = 31;
    script().setConfig = 13;
    voltview::Run run(ProgramKind::PolledScan, OnlyDevice);
    const std::vector<DeviceFailure> failures = run.startUp(0, true, voltview::Run::FirstBlock::Send);
    EXPECT_EQ(failures, (std::vector<DeviceFailure>{{Operation::CTR_StartOutputFreq, 31},
                                                    {Operation::ADC_SetConfig, 13}}));
    EXPECT_FALSE(run.hasCalibration());
    // Range 0 with the differential flag given to startUp() makes the byte 0x00 + 0x08 = 0x08.
    EXPECT_EQ(run.config().bytes()[0], 0x08) << "differential";
}

// Each call of Go fails in turn: the failure comes back as the call and its status, and the calls made are
// exactly those up to it (for a stream whose pacing fails, the stream is ended and the counter stopped).
TEST_F(RunProtocol, GoMakesItsCallsInOrderAndAFailureAtAnyStepLeavesNothingRunning) {
    // A stream's Go calls the counter twice, first with 0 Hz to stop it and last with the pacing
    // rate, so one fixed status could not fail just one of them. The rate picks the call: failing
    // at 1000.0 lets the first stop pass, fails the pacing, and lets the 0 Hz call of the clean-up
    // pass again.
    const auto counterFailsAt = [](double failing) {
        return [failing](double hz) { return hz == failing ? 31u : 0u; };
    };
    const Ops polled{"ADC_SetConfig", "ADC_SetCal"};
    // The order matters: the counter is stopped before the stream starts and set to its rate after
    // it, so no scan is paced before the stream is there to take it.
    const Ops stream{"CTR_StartOutputFreq", "ADC_SetConfig", "ADC_SetCal", "ADC_BulkContinuousCallbackStart",
                     "CTR_StartOutputFreq"};
    const struct {
        ProgramKind kind;
        // Run after started(), so that the scripted failure meets Go. Set earlier, a failing
        // ADC_SetConfig would already be met by the start-up, which sends the block too.
        std::function<void()> fail;
        std::optional<DeviceFailure> failure;
        // For a failure this ends with the failing call, since nothing further may be sent. The
        // exception is a stream's pacing, the one step that fails with a stream already started,
        // and so the one followed by clean-up calls.
        Ops ops;
    } cases[] = {
        {ProgramKind::PolledScan, [] {}, std::nullopt, polled},
        {ProgramKind::PolledScan,
         [] { script().setConfig = 13; },
         DeviceFailure{Operation::ADC_SetConfig, 13},
         {"ADC_SetConfig"}},
        {ProgramKind::PolledScan, [] { script().setCal = 2; }, DeviceFailure{Operation::ADC_SetCal, 2},
         polled},
        {ProgramKind::Stream, [] {}, std::nullopt, stream},
        {ProgramKind::Stream,
         [&] { script().counterFor = counterFailsAt(0.0); },
         DeviceFailure{Operation::CTR_StartOutputFreq, 31},
         {"CTR_StartOutputFreq"}},
        {ProgramKind::Stream,
         [] { script().setConfig = 13; },
         DeviceFailure{Operation::ADC_SetConfig, 13},
         {"CTR_StartOutputFreq", "ADC_SetConfig"}},
        {ProgramKind::Stream,
         [] { script().setCal = 5; },
         DeviceFailure{Operation::ADC_SetCal, 5},
         {"CTR_StartOutputFreq", "ADC_SetConfig", "ADC_SetCal"}},
        {ProgramKind::Stream,
         [] { script().start = 7; },
         DeviceFailure{Operation::ADC_BulkContinuousCallbackStart, 7},
         {"CTR_StartOutputFreq", "ADC_SetConfig", "ADC_SetCal", "ADC_BulkContinuousCallbackStart"}},
        {ProgramKind::Stream,
         [&] { script().counterFor = counterFailsAt(1000.0); },
         DeviceFailure{Operation::CTR_StartOutputFreq, 31},
         {"CTR_StartOutputFreq", "ADC_SetConfig", "ADC_SetCal", "ADC_BulkContinuousCallbackStart",
          "CTR_StartOutputFreq", "ADC_BulkContinuousEnd", "CTR_StartOutputFreq"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(name(c.kind)) + " " +
                     (c.failure ? operationName(c.failure->operation) : "ok"));
        fake_kalvex::reset();
        voltview::Run &run = started(c.kind);
        c.fail();
        const GoResult result = run.go(":AUTO:");
        EXPECT_EQ(ops(), c.ops);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.outcome, c.failure ? GoResult::Outcome::DeviceFailed : GoResult::Outcome::Started);
        // A run counts as running exactly when Go had no failure, so after a failed Go there is
        // nothing for a Stop to end.
        EXPECT_EQ(run.isRunning(), !c.failure);
    }
}

TEST_F(RunProtocol, GoLoadsTheCalibrationOnlyWhenTheDeviceHasOneAndWritesAPolledChannelRange) {
    for (const bool calibration : {true, false}) {
        SCOPED_TRACE(calibration);
        fake_kalvex::reset();
        // Has to be set before started(): the start-up asks for the calibration, and Go goes by
        // that answer without asking again, as the expected calls show.
        script().queryCal = calibration ? 0 : 50;
        voltview::Run &run = started(ProgramKind::PolledScan);
        // Changes the run's own block. The device learns of it with the ADC_SetConfig of the next
        // Go, whose bytes are checked below: byte 20 is 0x10 there, while the first test finds
        // 0x00 after a polled start-up.
        run.setRange(1, true);
        EXPECT_TRUE(calls().empty()) << "a range change sends nothing";
        ASSERT_EQ(run.go(" my.cal ").outcome, GoResult::Outcome::Started);
        EXPECT_EQ(ops(), calibration ? (Ops{"ADC_SetConfig", "ADC_SetCal"}) : (Ops{"ADC_SetConfig"}));
        EXPECT_EQ(calls()[0].bytes[18], 0xF0);
        EXPECT_EQ(calls()[0].bytes[20], 0x10);
        if (calibration) {
            EXPECT_EQ(calls()[1].text, " my.cal ") << "the text as it is";
        }
    }
}

// Every way a run ends: the words its recording keeps, and the exit status of a run without a window.
TEST_F(RunProtocol, EachEndingIsToldAndDecidesTheExitStatus) {
    // Three sources decide an ending: the reason given to stop(), the status of the end call and
    // the I/O status. A failed end call hides the I/O status, as in the last case, where 3 and 5
    // give words that name just the 3. An I/O status other than 0 gives ExitDevice even after a
    // plain stop.
    const struct {
        const char *what;
        ProgramKind kind;
        StopReason reason;
        std::uint32_t end, ioStatus;
        // True when the device ends the stream before stop() is called. The reason stays the
        // default one then, and the words must name the device instead of "stop".
        bool deviceEnded;
        const char *words;
        int exit;
    } cases[] = {
        {"stop", ProgramKind::Stream, {}, 0, 0, false, "stop", ExitSuccess},
        {"scan limit", ProgramKind::Stream, Ending::ScanLimit, 0, 0, false, "stop", ExitSuccess},
        {"signal", ProgramKind::Stream, {Ending::Signal, SIGINT}, 0, 0, false, "signal SIGINT", ExitSuccess},
        {"closed", ProgramKind::PolledScan, Ending::WindowClosed, 0, 0, false, "the window was closed",
         ExitSuccess},
        {"write error", ProgramKind::Stream, Ending::WriteError, 0, 0, false, "write error", ExitWrite},
        {"device ended",
         ProgramKind::Stream,
         {},
         0,
         23,
         true,
         "the device ended the stream, I/O status 23",
         ExitDevice},
        {"device ended cleanly",
         ProgramKind::Stream,
         {},
         0,
         0,
         true,
         "the device ended the stream, I/O status 0",
         ExitSuccess},
        {"I/O status at stop", ProgramKind::Stream, {}, 0, 5, false, "stop; I/O status 5", ExitDevice},
        {"failed end",
         ProgramKind::Stream,
         {Ending::Signal, SIGTERM},
         3,
         5,
         false,
         "signal SIGTERM; Error 3 ending acquisition.",
         ExitDevice},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake_kalvex::reset();
        voltview::Run &run = started(c.kind);
        ASSERT_EQ(run.go(":AUTO:").outcome, GoResult::Outcome::Started);
        if (c.deviceEnded) {
            // The library's way of telling the end: a callback without samples that carries the
            // flag. The run hears of it through the event loop, hence the processEvents() before
            // streamEnded() is checked.
            StreamCallback(nullptr, 0, kalvex::StreamEndedFlag);
            QCoreApplication::processEvents();
            EXPECT_TRUE(run.streamEnded());
        }
        // Scripted after the device's ending has been handled, so the 23 expected in the words can
        // come only from what stop() itself reads from the library.
        script().end = c.end;
        script().endIoStatus = c.ioStatus;
        const RunEnd end = run.stop(c.reason);
        EXPECT_EQ(endingText(end), c.words);
        EXPECT_EQ(exitStatus(end), c.exit);
        EXPECT_EQ(run.isRunning(), c.end != 0) << "an end the library did not confirm is tried again";
        // The case with the failed end is still running here. With the status back at 0 the second
        // stop() is confirmed, so that no unfinished stream goes into the next case.
        script().end = 0;
        run.stop();
    }
}

TEST_F(RunProtocol, AFailedScanStopsTheRunBeforeItIsTold) {
    voltview::Run &run = started(ProgramKind::PolledScan);
    ASSERT_EQ(run.go(":AUTO:").outcome, GoResult::Outcome::Started);
    script().scan = [](double *) { return 31u; };
    std::optional<RunEnd> told;
    // Without a context object the lambda runs directly inside tick(), so `told` is set by the
    // time tick() returns. The check inside it proves the order: a listener that looks at the run
    // finds it stopped already.
    QObject::connect(&run, &Run::failed, [&](const RunEnd &end) {
        EXPECT_FALSE(run.isRunning()) << "stopped first";
        told = end;
    });
    // Makes one poll by hand, so the test does not wait for a timer.
    run.polledScan()->tick();
    ASSERT_TRUE(told);
    EXPECT_EQ(endingText(*told), "Error 31 from ADC_GetScanV.");
    EXPECT_EQ(exitStatus(*told), ExitDevice);
    // The command line adds an explanation of the status in brackets to the text a window shows.
    EXPECT_EQ(commandLineFailureText(ProgramKind::PolledScan, *told->reason.failure, ""),
              "Error 31 from ADC_GetScanV. (the device is not working)");
}

// Closing or ending without a window leaves nothing pacing the device: the counter a stream's Go started is
// stopped, once; polled scans never started one, and Stop alone leaves it running.
TEST_F(RunProtocol, ShutDownStopsTheCounterAStreamStarted) {
    // Go's calls are cleared first, so the record holds just what stop() and shutDown() add. It is
    // not cleared between the two, which is why the second expected list repeats the first call.
    voltview::Run &stream = started(ProgramKind::Stream);
    ASSERT_EQ(stream.go(":AUTO:").outcome, GoResult::Outcome::Started);
    calls().clear();
    stream.stop();
    EXPECT_EQ(ops(), (Ops{"ADC_BulkContinuousEnd"})) << "Stop leaves the counter running";
    stream.shutDown(Ending::WindowClosed);
    EXPECT_EQ(ops(), (Ops{"ADC_BulkContinuousEnd", "CTR_StartOutputFreq"}));
    // A counter is stopped by starting it at 0 Hz; there is no separate stop call in the record.
    EXPECT_EQ(calls().back().hz, 0.0);
    stream.shutDown(Ending::WindowClosed);
    EXPECT_EQ(calls().size(), 2u) << "once";

    // Replaces the run held by the fixture, so `stream` must not be used from here on.
    voltview::Run &polled = started(ProgramKind::PolledScan);
    ASSERT_EQ(polled.go(":AUTO:").outcome, GoResult::Outcome::Started);
    calls().clear();
    // The run is still going, so shutDown() has to stop it as well. It does so without a device
    // call, because polled scans have neither a stream to end nor a counter of their own.
    polled.shutDown(Ending::WindowClosed);
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(polled.isRunning());
}

// At 1000 scans a second half a second is 500 scans, at 10000 it is 5000. What is compared is the
// size and count Go passes to the library with the result of streamBuffers() for the same rate and
// 64 channels.
TEST_F(RunProtocol, AStreamAsksForBuffersThatHoldHalfASecondAtItsRate) {
    for (const double hz : {1000.0, 10000.0}) {
        voltview::Run &run = started(ProgramKind::Stream);
        // Has to come before Go, which picks the buffers from the rate in force at that moment.
        run.setPacingHz(hz);
        ASSERT_EQ(run.go(":AUTO:").outcome, GoResult::Outcome::Started);
        // The start is the fourth call of a stream's Go, after the counter, the configuration and
        // the calibration. The index holds in both rounds because started() clears the record.
        EXPECT_EQ(calls()[3].op, "ADC_BulkContinuousCallbackStart");
        EXPECT_EQ((StreamBuffers{calls()[3].bufferSize, calls()[3].bufferCount}), streamBuffers(hz, 64));
        run.stop();
    }
}

namespace {

// A file whose completion waits until the test lets it: a disk that takes its time.
class HeldWriter : public ScanWriter {
public:
    // Takes over the real writer and passes the calls on to it. The future is a shared one so that
    // the factory can hand a copy to each writer it makes.
    HeldWriter(std::unique_ptr<ScanWriter> file, std::shared_future<void> released)
        : file_(std::move(file)), released_(std::move(released)) {}
    void writeCounts(std::uint64_t first, const std::uint16_t *counts, std::size_t scans) override {
        file_->writeCounts(first, counts, scans);
    }
    void writeVolts(std::uint64_t scan, double seconds, const double *volts) override {
        file_->writeVolts(scan, seconds, volts);
    }
    void flush() override { file_->flush(); }
    // Blocks the calling thread until the test releases it. If the recorder finished on the test's
    // own thread, endRun() would hang here, since the release comes after it.
    void finish(const RecordingSummary &summary) override {
        released_.wait();
        file_->finish(summary);
    }
    std::uint64_t scansInFile() const override { return file_->scansInFile(); }
    std::uint64_t bytesOnDisk() const override { return file_->bytesOnDisk(); }

private:
    std::unique_ptr<ScanWriter> file_;
    std::shared_future<void> released_;
};

} // namespace

// A window's thread never waits for the disk: the run's end returns while its file is still being completed,
// and the summary follows when it is.
TEST_F(RunProtocol, ARecordingFinishedInTheBackgroundIsToldWhenItIsComplete) {
    voltview::Run &run = started(ProgramKind::Stream);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    // The recorder gets the acquisition to follow, a function that describes the run and a factory
    // for its file. The factory wraps the real writer, so the file checked at the end is a real
    // one. It refers to `released`, which is declared earlier and so outlives the recorder.
    RunRecorder recorder(
        run.acquisition(),
        [] {
            RunDescription run;
            run.program = "voltstream";
            return run;
        },
        [&](Format format, const std::string &path, const RecordingInfo &info, bool replace) {
            return std::make_unique<HeldWriter>(createWriter(format, path, info, replace), released);
        });
    recorder.setFinishInBackground(true);
    int changes = 0;
    QObject::connect(&recorder, &RunRecorder::recordingChanged, [&] { ++changes; });
    // The process id in the name keeps test processes that run side by side from writing the same
    // file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("held-" + std::to_string(::getpid()) + ".csv");
    recorder.arm(file.string(), false, false);
    // The order the recorder is driven in: arm, prepareRun() before the acquisition starts,
    // beginRun() once it has, and endRun() after it has stopped. The test drives the acquisition
    // directly, without run.go().
    recorder.prepareRun();
    ASSERT_FALSE(run.acquisition().start(std::nullopt));
    recorder.beginRun();
    run.acquisition().stop();
    // Drops the signals of arming and beginning, so that the count covers the ending alone.
    changes = 0;

    // Returns although finish() cannot have completed, as the release is still to come. Until then
    // there is no summary to read and no signal is sent.
    recorder.endRun("stop");
    EXPECT_TRUE(recorder.isFinishing());
    EXPECT_FALSE(recorder.lastSummary());
    EXPECT_EQ(changes, 0);
    release.set_value();
    // Keeps the event loop turning while it waits, so that the news of the completion can reach
    // this thread. Ten seconds are a limit, not the expected time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !recorder.isFinishing(); }, 10000));
    ASSERT_TRUE(recorder.lastSummary());
    EXPECT_EQ(recorder.lastSummary()->ending, "stop");
    EXPECT_EQ(changes, 1);
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line))
        last = line;
    // The ending is the file's last line, so finding it there shows that the file was completed
    // and not just closed.
    EXPECT_EQ(last, "# ending: stop");
    std::filesystem::remove(file);
}

namespace {

// Restarts on simulated time: what the run puts off waits here until the test lets the clock reach it.
class SimulatedTime {
public:
    // Gives the run a clock to read and a way to put work off. Both refer back to this object, so
    // simulated time stands still, and nothing put off runs, until the test calls advance().
    RestartTiming timing() {
        return {[this] { return now_; },
                [this](std::chrono::milliseconds delay, std::function<void()> due) {
                    due_.push_back({now_ + delay, std::move(due)});
                }};
    }
    // Moves the clock on by `by`, running what falls due on the way, in time order.
    void advance(std::chrono::milliseconds by) {
        const RestartTiming::Clock::time_point end = now_ + by;
        // Searches again in each round, because a call that runs may put off further work that
        // also falls due before `end`. This is how one advance(120s) plays a whole series of
        // retries.
        for (;;) {
            const auto next = std::min_element(
                due_.begin(), due_.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
            // Work due exactly at `end` still runs, so advance(0ms) is enough to run what was put
            // off with no delay.
            if (next == due_.end() || next->first > end)
                break;
            // The call sees the time it was due, not the end of the advance, so delays it adds are
            // counted from the right moment. The maximum keeps the clock from going back.
            now_ = std::max(now_, next->first);
            // Taken out and erased before it runs: the call may add to due_, which would leave
            // `next` invalid.
            const std::function<void()> call = std::move(next->second);
            due_.erase(next);
            call();
        }
        now_ = end;
    }
    std::size_t waiting() const { return due_.size(); }

private:
    RestartTiming::Clock::time_point now_{};
    std::vector<std::pair<RestartTiming::Clock::time_point, std::function<void()>>> due_;
};

// A stream run on simulated time, with a queue in the place of a recording and lists of what the
// run tells. go() starts it, deliver() and deviceEnds() play the library, and time_.advance() lets
// the restarts happen.
class KeepGoing : public RunProtocol {
protected:
    static constexpr int Channels = 64;

    void SetUp() override {
        // Goes first, since it resets the script and would wipe the I/O status set on the next
        // line.
        RunProtocol::SetUp();
        script().endIoStatus = 31;
        voltview::Run &run = started(ProgramKind::Stream);
        run.setRestartTiming(time_.timing());
        queue_ = std::make_shared<CountsQueue>(Channels, 1 << 12);
        QObject::connect(&run, &Run::streamRestarted,
                         [this](const StreamRestart &r) { restarts_.push_back(r); });
        QObject::connect(&run, &Run::restartFailed, [this](const DeviceFailure &f, qint64 ms) {
            failures_.push_back({f, ms});
        });
        QObject::connect(&run, &Run::streamEndedByDevice, [this] { ++endsTold_; });
    }

    // The option is set before Go, and the queue is attached once Go has started the stream. An
    // ASSERT that fails in here leaves just this helper, and the calling test goes on.
    void go(bool keepGoing) {
        run_->setKeepGoing(keepGoing);
        ASSERT_EQ(run_->go(":AUTO:").outcome, GoResult::Outcome::Started);
        ASSERT_TRUE(run_->stream()->countScans()->attach(queue_));
        run_->stream()->setHandOffFrameMs(0);
    }
    // `scans` whole scans from the library's thread, as the fake has none.
    void deliver(int scans) {
        // The samples are all alike because these tests look at scan indices. The callback counts
        // in bytes: 10 scans are 10 * 64 samples of 2 bytes, 1280 in all.
        const std::vector<std::uint16_t> block(static_cast<std::size_t>(scans * Channels), 7);
        StreamCallback(block.data(), static_cast<std::uint32_t>(block.size() * 2), 0);
        QCoreApplication::processEvents();
    }
    void deviceEnds() {
        StreamCallback(nullptr, 0, kalvex::StreamEndedFlag);
        QCoreApplication::processEvents();
    }
    // The indices the recording's queue got, in order.
    std::vector<std::uint64_t> indices() {
        // Takes out what the queue holds: each stretch is copied and then released, or oldest()
        // would give the same one again. A second call thus returns just the scans delivered since
        // the first.
        std::vector<std::uint64_t> got;
        for (CountsQueue::Run r = queue_->oldest(); r.count != 0; r = queue_->oldest()) {
            got.insert(got.end(), r.indices, r.indices + r.count);
            queue_->release(r.count);
        }
        return got;
    }
    // From `first` up to but not including `end`, so span(0, 10) is 0 to 9.
    static std::vector<std::uint64_t> span(std::uint64_t first, std::uint64_t end) {
        std::vector<std::uint64_t> v;
        for (std::uint64_t i = first; i < end; ++i)
            v.push_back(i);
        return v;
    }

    SimulatedTime time_;
    std::shared_ptr<CountsQueue> queue_;
    std::vector<StreamRestart> restarts_;
    // Each failed restart with the milliseconds until the next try.
    std::vector<std::pair<DeviceFailure, qint64>> failures_;
    int endsTold_ = 0;
};

using namespace std::chrono_literals;

} // namespace

// The first restart comes at once, later ones at most once a second; the scans' indices go on across each
// gap by the scans its time held, and many restarts take no real time.
TEST_F(KeepGoing, TheStreamRestartsAndItsIndicesJumpByTheScansTheGapTook) {
    go(true);
    deliver(10);
    calls().clear();
    deviceEnds();
    EXPECT_EQ(ops(), (Ops{"ADC_BulkContinuousEnd"})) << "ended at once";
    EXPECT_TRUE(run_->isRunning()) << "the run goes on";
    // Even the restart that comes at once is put off, with no delay, and so waits for the clock to
    // be run. It then repeats the calls of a full Go.
    time_.advance(0ms);
    EXPECT_EQ(ops(), (Ops{"ADC_BulkContinuousEnd", "CTR_StartOutputFreq", "ADC_SetConfig", "ADC_SetCal",
                          "ADC_BulkContinuousCallbackStart", "CTR_StartOutputFreq"}));
    EXPECT_EQ(calls().back().hz, 1000.0);
    ASSERT_EQ(restarts_.size(), 1u);
    EXPECT_EQ(restarts_[0].ioStatus, 31u);
    // Indices 0 to 9 were delivered, so the gap starts at 10. endLost is the first index after the
    // gap: no time has passed, yet one scan counts as lost, and the next one delivered is 11.
    EXPECT_EQ(restarts_[0].firstLost, 10u);
    EXPECT_EQ(restarts_[0].endLost, 11u) << "the scan the end cut short, at least";
    deliver(5);

    // 300 ms later the device ends it again: the restart waits until a second after the last one.
    time_.advance(300ms);
    deviceEnds();
    // 300 + 699 = 999 ms after the last restart, one short of the second that has to lie between
    // two.
    time_.advance(699ms);
    EXPECT_EQ(restarts_.size(), 1u);
    time_.advance(1ms);
    ASSERT_EQ(restarts_.size(), 2u);
    EXPECT_EQ(restarts_[1].firstLost, 16u);
    // The gap runs from the device's end to the restart, 700 ms, and not from the restart before.
    // At 1000 scans a second that is 700 scans, so the next index is 716.
    EXPECT_EQ(restarts_[1].endLost, 16u + 700u);
    deliver(3);
    std::vector<std::uint64_t> expected = span(0, 10);
    for (std::uint64_t i : {11, 12, 13, 14, 15, 716, 717, 718})
        expected.push_back(i);
    EXPECT_EQ(indices(), expected);
    // 10 + 5 + 3 scans arrived. The index is further on, at 718 + 1 = 719, because it counts the
    // lost ones too.
    EXPECT_EQ(run_->acquisition().scansAcquired(), 18u) << "scans acquired, not indices";
    EXPECT_EQ(run_->nextScanIndex(), 719u);

    for (int i = 0; i < 200; ++i) {
        // Two seconds are more than the least time between restarts, so in each round the restart
        // is due at once.
        time_.advance(2s);
        deviceEnds();
        time_.advance(0ms);
        deliver(1);
    }
    // The two restarts above and the 200 of the loop. The queue was emptied before the loop, so it
    // holds one scan for each round.
    EXPECT_EQ(run_->restarts(), 202u);
    EXPECT_EQ(endsTold_, 0);
    EXPECT_EQ(indices().size(), 200u);
    script().endIoStatus = 0; // a stream the program ends
    const RunEnd end = run_->stop();
    EXPECT_EQ(endingText(end), "stop");
    EXPECT_EQ(exitStatus(end), ExitSuccess);
}

// A restart that fails is tried again 1, 2, 4... at most 30 s later, each failure told; a Stop while it
// waits ends the run cleanly and cancels it.
TEST_F(KeepGoing, AFailedRestartIsRetriedWithABackOffAndAStopCancelsIt) {
    go(true);
    deliver(4);
    script().start = 31;
    deviceEnds();
    time_.advance(0ms);
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_EQ(failures_[0].first, (DeviceFailure{Operation::ADC_BulkContinuousCallbackStart, 31}));
    time_.advance(120s);
    std::vector<qint64> delays;
    for (const auto &f : failures_)
        delays.push_back(f.second);
    // The tries fall at 0, 1, 3, 7, 15, 31, 61 and 91 s. Each entry is the wait announced after
    // one of them, doubled until it reaches 30 s.
    EXPECT_EQ(delays, (std::vector<qint64>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}))
        << "after 1+2+4+8+16+30+30 = 91 s, the eighth failure; the next try at 121 s";
    EXPECT_TRUE(run_->isRunning());
    script().start = 0;
    // Brings the clock to 121 s, when the next try is due and now succeeds. At 1000 scans a second
    // the gap is 121000 scans, counted from index 4.
    time_.advance(1s);
    ASSERT_EQ(restarts_.size(), 1u);
    EXPECT_EQ(restarts_[0].endLost, 4u + 121000u) << "the whole wait is in the gap";

    // Again, and stopped while it waits.
    script().start = 31;
    // Long enough after the last restart for the next one to be tried at once. It fails and leaves
    // a further try waiting, which is the state the stop has to meet.
    time_.advance(5s);
    deviceEnds();
    time_.advance(0ms);
    failures_.clear();
    calls().clear();
    const RunEnd end = run_->stop();
    EXPECT_TRUE(calls().empty()) << "the stream was ended already";
    // The script still holds an I/O status of 31, but stop() makes no end call here and the ending
    // stays a plain stop.
    EXPECT_EQ(endingText(end), "stop");
    EXPECT_EQ(exitStatus(end), ExitSuccess);
    EXPECT_FALSE(run_->isRunning());
    // Twice the longest wait, so a try that was still planned would show up.
    time_.advance(60s);
    EXPECT_TRUE(failures_.empty()) << "no try after the stop";
    EXPECT_TRUE(calls().empty());
}

// The counterpart of the restart tests: the run tells the ending once, puts nothing off and makes
// no device call by itself. The I/O status comes into the words with the stop() that follows.
TEST_F(KeepGoing, WithoutTheOptionTheDeviceEndsTheRunAsBefore) {
    go(false);
    deliver(3);
    calls().clear();
    deviceEnds();
    time_.advance(10s);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(time_.waiting(), 0u);
    EXPECT_EQ(endsTold_, 1);
    EXPECT_TRUE(run_->streamEnded());
    const RunEnd end = run_->stop();
    EXPECT_EQ(endingText(end), "the device ended the stream, I/O status 31");
    EXPECT_EQ(exitStatus(end), ExitDevice);
}

// A run in parts takes a numbered name only when no part of that name is there: an earlier run's part keeps
// its name from the next run.
TEST_F(RunProtocol, ARunInPartsPassesOverANameWhosePartsAreThere) {
    voltview::Run &run = started(ProgramKind::Stream);
    std::vector<std::string> made;
    RunRecorder recorder(
        run.acquisition(),
        [] {
            RunDescription run;
            run.program = "voltstream";
            return run;
        },
        [&](Format format, const std::string &path, const RecordingInfo &info, bool replace) {
            made.push_back(path);
            return createWriter(format, path, info, replace);
        });
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("parts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Leaves a part of run-2 but no run-2.csv, so looking for the plain name would not find it
    // taken. The temporary stream closes the file at the end of the statement.
    std::ofstream(folder / "run-2-part000001.csv") << "an earlier run's\n";
    RecordingPlan plan;
    // Neither run lasts a minute, so each makes just its first part, and `made` gets one path for
    // each run.
    plan.splitEverySeconds = 60.0;
    recorder.arm((folder / "run.csv").string(), false, false, plan);
    for (int go = 0; go < 2; ++go) {
        recorder.prepareRun();
        ASSERT_FALSE(run.acquisition().start(std::nullopt));
        recorder.beginRun();
        run.acquisition().stop();
        recorder.endRun("stop");
    }
    // The first run takes the plain name. For the second, that name has a part already, run-2 has
    // the one from the earlier run, and run-3 is free.
    EXPECT_EQ(made, (std::vector<std::string>{(folder / "run-part000001.csv").string(),
                                              (folder / "run-3-part000001.csv").string()}));
    std::filesystem::remove_all(folder);
}

// The same failure can read differently by kind: a failed stream start has its own words in a
// stream program and the general ones in polled scans. 4294967295 is the largest 32-bit status and
// must be printed unsigned, not as -1. The calibration's name is used just where loading it
// failed.
TEST(Outcomes, WindowAndCommandLineTexts) {
    const struct {
        ProgramKind kind;
        DeviceFailure failure;
        const char *window, *caption, *commandLine;
    } cases[] = {
        {ProgramKind::PolledScan,
         {Operation::ADC_SetCal, 2},
         "Calibration Error 2",
         "Cal Error",
         "Calibration Error 2: the calibration 'lab.cal' could not be loaded (no such file)"},
        {ProgramKind::Stream,
         {Operation::ADC_BulkContinuousCallbackStart, 7},
         "Error 7 starting acquisition.",
         "ADC_BulkContinuousCallbackStart Error",
         "Error 7 starting acquisition."},
        {ProgramKind::PolledScan,
         {Operation::ADC_BulkContinuousCallbackStart, 170},
         "Error 170 from ADC_BulkContinuousCallbackStart.",
         "ADC_BulkContinuousCallbackStart Error",
         "Error 170 from ADC_BulkContinuousCallbackStart. (the device is busy)"},
        {ProgramKind::Stream,
         {Operation::ADC_SetConfig, 4294967295u},
         "Error 4294967295 from ADC_SetConfig.",
         "ADC_SetConfig Error",
         "Error 4294967295 from ADC_SetConfig."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(failureText(c.kind, c.failure), c.window);
        EXPECT_EQ(failureCaption(c.failure), c.caption);
        EXPECT_EQ(commandLineFailureText(c.kind, c.failure, "lab.cal"), c.commandLine);
    }
    // The first number is the status of the end call, the second the I/O status. When both are
    // set, as in {3, 5}, the end call's failure is the one told.
    EXPECT_EQ(stopText({0, 0}), "Acquisition complete.");
    EXPECT_EQ(stopText({0, 5}), "Acquisition ended with I/O error 5.");
    EXPECT_EQ(stopText({3, 5}), "Error 3 ending acquisition.");
}
