// Days of streaming on simulated time: the simulated device library's entry points are linked into this
// program, on a device clock that moves only when the test moves it, so that a run and its recording go
// through hours of scans in minutes, exactly and whatever the machine's load.
// VOLTVIEW_SIMULATED_HOURS sets the hours (1 by default).
// The simulator's headers before Qt's, whose `slots` keyword would take the name of the slots they hold.
#include "simulator/Config.h"
#include "simulator/ManualClock.h"
#include "simulator/Simulator.h"

#include "run/Run.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace voltview;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::shared_ptr<kalvex_sim::ManualClock> &deviceClock() {
    static const auto clock = std::make_shared<kalvex_sim::ManualClock>();
    return clock;
}

// The device of this program: one, streaming the test pattern, with no noise to draw.
const char *const DeviceConfig = "[device 0]\n"
                                 "signal = test-pattern\n";

} // namespace

namespace kalvex_sim {

Simulator &processSimulator() {
    static Simulator simulator(parseConfig(DeviceConfig).config, deviceClock());
    return simulator;
}

} // namespace kalvex_sim

namespace {

int simulatedHours() {
    const char *hours = std::getenv("VOLTVIEW_SIMULATED_HOURS");
    return hours && std::atoi(hours) > 0 ? std::atoi(hours) : 1;
}

template <typename Condition> bool waitFor(Condition condition) {
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::yield();
    }
    return true;
}

class LongRun : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("long-run-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Moves the device's time on by `by`, and waits until the stream's thread has delivered what that made
    // and sleeps again; then lets the run hear of it.
    testing::AssertionResult advance(kalvex_sim::ManualClock::Duration by) {
        kalvex_sim::ManualClock &clock = *deviceClock();
        const std::uint64_t sleeps = clock.sleeps();
        const bool due = clock.nextDeadline() <= clock.now() + by;
        clock.advance(by);
        if (due && !waitFor([&] { return clock.sleeps() > sleeps; }))
            return testing::AssertionFailure() << "the stream's thread did not deliver";
        QCoreApplication::processEvents();
        return testing::AssertionSuccess();
    }

    // Holds the device back while the writer is more than `seconds` of scans behind: simulated time runs
    // far faster than a writer on a shared machine.
    void letTheWriterKeepUp(voltview::Run &run, std::size_t scans) {
        const Recording *recording = run.recorder().recording();
        if (!recording)
            return;
        while (recording->countsQueue()->waiting() > scans) {
            std::this_thread::sleep_for(1ms);
            QCoreApplication::processEvents();
        }
    }

    fs::path folder_;
};

} // namespace

TEST_F(LongRun, HoursOfStreamingAreRecordedWithNothingDropped) {
    const int hours = simulatedHours();
    voltview::Run run(ProgramKind::Stream, OnlyDevice);
    ASSERT_TRUE(run.startUp(0, false, voltview::Run::FirstBlock::Keep).empty());
    const fs::path file = folder_ / "day.csv";
    ASSERT_FALSE(run.record(file.string(), false, false));
    const GoResult go = run.go(":NONE:");
    ASSERT_EQ(go.outcome, GoResult::Outcome::Started);
    ASSERT_EQ(go.scanRateHz, 1000.0);

    const auto end = deviceClock()->now() + std::chrono::hours(hours);
    deviceClock()->advance(500us); // off the instants scans complete on
    while (deviceClock()->now() < end) {
        ASSERT_TRUE(advance(250ms));
        letTheWriterKeepUp(run, 50'000);
    }
    const RunEnd ended = run.shutDown({});
    ASSERT_TRUE(ended.recording);
    const std::uint64_t scans = static_cast<std::uint64_t>(hours) * 3'600'000;
    EXPECT_EQ(ended.recording->scansDropped, 0u);
    EXPECT_GE(ended.recording->scansWritten, scans - 8) << "all but the last block's";
    EXPECT_LE(ended.recording->scansWritten, scans);
}
