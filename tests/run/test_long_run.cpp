// Days of streaming on simulated time: the simulated device library's entry points are linked into this
// program, on a device clock that moves only when the test moves it, so that a run and its recording go
// through hours of scans in minutes, exactly and whatever the machine's load. The run's restarts wait on the
// same clock. VOLTVIEW_SIMULATED_HOURS sets the hours (24 by default).
// The simulator's headers before Qt's, whose `slots` keyword would take the name of the slots they hold.
#include "simulator/Config.h"
#include "simulator/ManualClock.h"
#include "simulator/Simulator.h"

#include "acquisition/Stream.h"
#include "recorder/PartedWriter.h"
#include "run/Run.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace voltview;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::shared_ptr<kalvex_sim::ManualClock> &deviceClock() {
    static const auto clock = std::make_shared<kalvex_sim::ManualClock>();
    return clock;
}

// One device streaming the test pattern, which the device ends by itself (an overrun) after 449,900 blocks
// of 1024 bytes: at 1000 scans/s x 64 channels, 0.8 s short of an hour.
const char *const DeviceConfig = "[device 0]\n"
                                 "signal = test-pattern\n"
                                 "stream.end_after = 449900\n";
constexpr std::uint64_t ScansPerStream = 449900 * 1024 / (2 * 64);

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
    return hours && std::atoi(hours) > 0 ? std::atoi(hours) : 24;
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

struct CsvPart {
    std::vector<std::uint64_t> rowScans; // each row's count of scans
    std::string part;
    std::string ending;
};

CsvPart readPart(const fs::path &path) {
    CsvPart part;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# part: ", 0) == 0)
            part.part = line.substr(8);
        else if (line.rfind("# ending: ", 0) == 0)
            part.ending = line.substr(10);
        else if (!line.empty() && line[0] != '#' && line.rfind("time_s", 0) != 0) {
            // time_s,first_scan,scans,...
            const auto first = line.find(',');
            const auto second = line.find(',', first + 1);
            part.rowScans.push_back(std::stoull(line.substr(second + 1)));
        }
    }
    return part;
}

class LongRun : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("long-run-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // What the run puts off until later waits for the device's clock.
    RestartTiming restartsOnTheDeviceClock() {
        return {[] { return deviceClock()->now(); },
                [this](std::chrono::milliseconds delay, std::function<void()> due) {
                    due_.emplace_back(deviceClock()->now() + delay, std::move(due));
                }};
    }

    // Moves the device's time on by `by`, waits until the stream's thread has delivered what that made and
    // sleeps again, or has delivered its stream's last scan and ended, then lets the run hear of it and runs
    // what fell due.
    testing::AssertionResult advance(voltview::Run &run, kalvex_sim::ManualClock::Duration by,
                                     std::uint64_t streamEndsAt) {
        kalvex_sim::ManualClock &clock = *deviceClock();
        const auto ended = [&] { return run.acquisition().scansAcquired() >= streamEndsAt; };
        // A stream's thread, just started or woken, sleeps until a time before the device's time moves on:
        // otherwise the blocks of that time would pile up unseen, as on a machine that fell behind.
        if (run.acquisition().isRunning() && !waitFor([&] {
                return clock.nextDeadline() != kalvex_sim::ManualClock::TimePoint::max() || ended();
            }))
            return testing::AssertionFailure() << "the stream's thread did not go to sleep";
        const std::uint64_t sleeps = clock.sleeps();
        const bool delivers = clock.nextDeadline() <= clock.now() + by;
        clock.advance(by);
        if (delivers && !waitFor([&] { return clock.sleeps() > sleeps || ended(); }))
            return testing::AssertionFailure() << "the stream's thread did not deliver";
        QCoreApplication::processEvents();
        while (true) {
            const auto due =
                std::find_if(due_.begin(), due_.end(), [&](const auto &d) { return d.first <= clock.now(); });
            if (due == due_.end())
                break;
            const std::function<void()> call = std::move(due->second);
            due_.erase(due);
            call();
        }
        return testing::AssertionSuccess();
    }

    // Holds the device back while the writer is far behind: simulated time runs faster than any writer.
    static void letTheWriterKeepUp(voltview::Run &run) {
        const Recording *recording = run.recorder().recording();
        while (recording && recording->countsQueue()->waiting() > 50'000)
            std::this_thread::sleep_for(1ms);
    }

    fs::path folder_;
    std::vector<std::pair<RestartTiming::Clock::time_point, std::function<void()>>> due_;
};

} // namespace

// A day at 1000 scans/s in hourly parts of a row of statistics a second, with an overrun every hour that the
// run outlives: a part an hour, a row a second, and each overrun's gap a short row.
TEST_F(LongRun, ADayInHourlyPartsOfStatisticsOutlivesAnOverrunAnHour) {
    const int hours = simulatedHours();
    voltview::Run run(ProgramKind::Stream, OnlyDevice);
    ASSERT_TRUE(run.startUp(0, false, voltview::Run::FirstBlock::Keep).empty());
    run.setKeepGoing(true);
    run.setRestartTiming(restartsOnTheDeviceClock());
    std::vector<StreamRestart> restarts;
    QObject::connect(&run, &voltview::Run::streamRestarted,
                     [&](const StreamRestart &restart) { restarts.push_back(restart); });
    RecordingPlan plan;
    plan.splitEverySeconds = 3600.0;
    plan.everySeconds = 1.0;
    ASSERT_FALSE(run.record((folder_ / "day.csv").string(), false, false, plan));
    const GoResult go = run.go(":NONE:");
    ASSERT_EQ(go.outcome, GoResult::Outcome::Started);
    ASSERT_EQ(go.scanRateHz, 1000.0);
    // The hand-off passes messages on at once, not a frame at a time: the test's steps take no real time.
    run.stream()->setHandOffFrameMs(0);

    // Half a second short of the last hour's end, so that the gaps' scans do not reach into another part.
    const auto end = deviceClock()->now() + std::chrono::hours(hours) - 500ms;
    deviceClock()->advance(500us); // off the instants scans complete on
    while (deviceClock()->now() < end) {
        ASSERT_TRUE(advance(run, 250ms, (restarts.size() + 1) * ScansPerStream));
        letTheWriterKeepUp(run);
    }
    const RunEnd ended = run.shutDown({});
    ASSERT_TRUE(ended.recording);
    EXPECT_EQ(ended.recording->scansDropped, 0u);
    EXPECT_EQ(restarts.size(), static_cast<std::size_t>(hours));
    EXPECT_EQ(ended.recording->parts, static_cast<std::uint32_t>(hours));

    std::size_t rows = 0;
    std::uint64_t scansInRows = 0;
    std::size_t gaps = 0; // runs of short rows: a gap across an interval's end shortens two
    bool lastShort = false;
    for (int part = 1; part <= hours; ++part) {
        SCOPED_TRACE(part);
        const CsvPart read =
            readPart(partPath((folder_ / "day.csv").string(), static_cast<std::uint64_t>(part)));
        EXPECT_EQ(read.part, std::to_string(part));
        EXPECT_EQ(read.ending, part < hours ? "continued in the next part" : "stop");
        ASSERT_FALSE(read.rowScans.empty());
        rows += read.rowScans.size();
        for (std::size_t row = 0; row < read.rowScans.size(); ++row) {
            scansInRows += read.rowScans[row];
            // The run's last row is cut short by its end, not by a gap.
            const bool isShort =
                read.rowScans[row] < 1000 && !(part == hours && row + 1 == read.rowScans.size());
            gaps += isShort && !lastShort ? 1 : 0;
            lastShort = isShort;
        }
    }
    EXPECT_GE(rows, static_cast<std::size_t>(hours) * 3600 - 1);
    EXPECT_LE(rows, static_cast<std::size_t>(hours) * 3600);
    EXPECT_EQ(scansInRows, run.acquisition().scansAcquired()) << "every scan in a row, once";
    EXPECT_EQ(gaps, static_cast<std::size_t>(hours)) << "an overrun's gap in each hour";
}
