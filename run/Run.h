// One run of either program: the device session, the acquisition (polled or streamed) and the consumers of
// its scans (the recording), with the whole protocol of a run held once: the start-up calls and the fixed
// bytes of the configuration block, the range, the calls of Go and Stop in their order, every device failure
// as data and every ending as an Ending. The windows and the run without one drive it and show what it says
// (run/Outcomes.h); they make no device call, configuration byte or text of their own. Lives on the thread
// that drives it.
#pragma once

#include "acquisition/Acquisition.h"
#include "device/DeviceSession.h"
#include "run/ChartFeed.h"
#include "run/Outcomes.h"
#include "run/RunRecorder.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voltview {

class PolledScan;
class Stream;

// A recording that could not be made or had to end: its message names the file and the reason.
struct RecordingProblem {
    std::string message;
    bool writeError = false; // the file could not be written, rather than refused
};

// What Go came to.
struct GoResult {
    enum class Outcome {
        Started,
        RecordingRefused,        // before the device was touched; nothing runs
        DeviceFailed,            // a call failed; nothing runs
        RecordingRefusedAtStart, // the format cannot hold the run as started: it was stopped again
    };
    Outcome outcome = Outcome::Started;
    std::optional<DeviceFailure> failure;      // DeviceFailed
    std::optional<RecordingProblem> recording; // refused, or (Started) ended before its first scan
    double scanRateHz = 0.0;                   // Started: the rate the device paces at, or polls at
};

// A stream the device had ended, started again: scans firstLost to endLost - 1 were lost in between.
struct StreamRestart {
    std::uint32_t ioStatus = 0; // what ending the stream reported
    std::uint64_t firstLost = 0;
    std::uint64_t endLost = 0;
    std::uint64_t restarts = 0; // in this run so far, this one included
};

// When restarts happen: the clock they are timed on and how one is put off. A test's own runs them on
// simulated time.
struct RestartTiming {
    using Clock = std::chrono::steady_clock;
    std::function<Clock::time_point()> now;
    // Calls `due` on the run's thread once `delay` has passed.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> due)> after;
};

class Run : public QObject {
    Q_OBJECT

public:
    // A run on the device at `deviceIndex`; no device call is made here.
    Run(ProgramKind kind, std::int32_t deviceIndex, QObject *parent = nullptr);
    // Whatever runs is ended first: the recording, then the acquisition.
    ~Run() override;

    ProgramKind kind() const { return kind_; }
    // "voltscan" or "voltstream".
    const char *programName() const;
    DeviceSession &session() { return session_; }
    const kalvex::ConfigBlock &config() const { return session_.config(); }
    Acquisition &acquisition() { return *acquisition_; }
    const Acquisition &acquisition() const { return *acquisition_; }
    // The acquisition as what it is; null for the other kind.
    PolledScan *polledScan();
    Stream *stream();
    const Stream *stream() const;
    RunRecorder &recorder() { return *recorder_; }
    // The chart's feed, made at the first call and kept for every later run; it joins a run in progress.
    ChartFeed &chartFeed();
    // Whether a chart has asked for the feed.
    bool hasChartFeed() const { return chartFeed_ != nullptr; }

    // ---- Before Go ----

    enum class FirstBlock { Send, Keep };
    // The start-up: the calibration is asked about, polled scans stop the counter output (a stream stops it
    // at each Go), the range is set and the fixed bytes are written; with Send, the block then goes to the
    // device. Returns the calls that failed, in order.
    std::vector<DeviceFailure> startUp(int rangePosition, bool differential, FirstBlock firstBlock);
    // Whether the device supports calibration (then Go loads one).
    bool hasCalibration() const { return hasCalibration_; }
    // A range or wiring change: the range codes, and a stream's channel range (polled scans write theirs at
    // Go). Nothing is sent until Go.
    void setRange(int rangePosition, bool differential);
    int rangePosition() const { return rangePosition_; }
    bool differential() const { return differential_; }
    // The rate a stream asks the device for, the interval polled scans come at.
    void setPacingHz(double hz);
    void setIntervalMs(int ms);

    // Whether a stream the device ends by itself is started again rather than left ended: at once, at most
    // once a second, and a restart that fails is tried again after 1 s, 2 s, 4 s... at most 30 s apart. The
    // recording goes on across the gap, its scan indices jumping by the scans lost.
    void setKeepGoing(bool keepGoing) { keepGoing_ = keepGoing; }
    bool keepGoing() const { return keepGoing_; }
    // Replaces the steady clock and Qt's timers.
    void setRestartTiming(RestartTiming timing);
    // Restarts in the current (or last) run.
    std::uint64_t restarts() const { return restarts_; }
    // The index the next scan gets: the scans acquired and the gaps restarts left.
    std::uint64_t nextScanIndex() const;

    // Records every run from now on (the one in progress too); see RunRecorder::arm.
    std::optional<RecordingProblem> record(const std::string &path, bool replaceFirst, bool replaceAll,
                                           const RecordingPlan &plan = {});

    // ---- Go and Stop ----

    // Go, with the calibration box's text (loaded only when the device has calibration).
    GoResult go(const std::string &calibrationText);
    // Also while a stream the device ended waits for its restart.
    bool isRunning() const { return acquisition_->isRunning() || awaitingRestart_; }
    // Whether the device ended this run's stream by itself.
    bool streamEnded() const { return streamEnded_; }
    // Stops acquiring; every scan acquired before is handed over and the recording completed. A Stop after
    // the device ended the stream by itself tells that ending.
    RunEnd stop(StopReason reason = {});
    // Ends whatever runs, and stops the counter output that a stream's Go started: nothing is left pacing the
    // device. What a window closing and a run without a window at its end do.
    RunEnd shutDown(StopReason reason);

signals:
    // The device ended the stream by itself; the run goes on until it is stopped.
    void streamEndedByDevice();
    // A scan failed: the run has stopped (the end says how), its recording completed.
    void failed(const voltview::RunEnd &end);
    // With keepGoing(): the device ended the stream and it was started again.
    void streamRestarted(const voltview::StreamRestart &restart);
    // With keepGoing(): a restart failed; the next try comes after `retryMs`.
    void restartFailed(const voltview::DeviceFailure &failure, qint64 retryMs);

private:
    void stopPacing();
    void deviceEndedStream();
    void scheduleRestart(std::chrono::milliseconds delay);
    void tryRestart();
    void restartFailedWith(const DeviceFailure &failure);
    RunDescription description() const;

    const ProgramKind kind_;
    DeviceSession session_;
    std::unique_ptr<Acquisition> acquisition_;
    std::unique_ptr<RunRecorder> recorder_; // goes before the acquisition it records
    std::unique_ptr<ChartFeed> chartFeed_;  // likewise
    QDateTime startUtc_;                    // of the last Go
    bool hasCalibration_ = false;
    int rangePosition_ = 0;
    bool differential_ = false;
    std::optional<std::string> calibration_; // the source the last Go loaded
    bool streamEnded_ = false;
    bool paced_ = false; // a Go started the counter output, and no later call stopped it

    bool keepGoing_ = false;
    RestartTiming timing_;
    bool awaitingRestart_ = false;    // the device ended the stream; a restart is due
    std::uint64_t restartTicket_ = 0; // a restart put off runs only while this is what it was
    std::uint64_t restarts_ = 0;
    std::uint32_t endIoStatus_ = 0;
    std::uint64_t endIndex_ = 0; // the index the ended stream reached
    RestartTiming::Clock::time_point endedAt_{};
    std::optional<RestartTiming::Clock::time_point> lastRestart_;
    std::chrono::milliseconds backOff_{0};
};

} // namespace voltview
