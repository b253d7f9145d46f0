#include "run/Run.h"

#include "acquisition/PolledScan.h"
#include "acquisition/Stream.h"
#include "core/Ranges.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace voltview {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds RestartSpacing = 1s;
constexpr std::chrono::milliseconds FirstBackOff = 1s;
constexpr std::chrono::milliseconds LongestBackOff = 30s;

std::unique_ptr<Acquisition> makeAcquisition(ProgramKind kind, DeviceSession &session) {
    if (kind == ProgramKind::Stream)
        return std::make_unique<Stream>(session);
    return std::make_unique<PolledScan>(session);
}

} // namespace

Run::Run(ProgramKind kind, std::int32_t deviceIndex, QObject *parent)
    : QObject(parent), kind_(kind), session_(deviceIndex), acquisition_(makeAcquisition(kind, session_)),
      recorder_(std::make_unique<RunRecorder>(*acquisition_, [this] { return description(); })) {
    setRestartTiming({});
    connect(acquisition_.get(), &Acquisition::streamEnded, this, [this] {
        // An end that a Stop's own drain brings is told as before: the run is stopping anyway.
        if (keepGoing_ && kind_ == ProgramKind::Stream && acquisition_->isRunning()) {
            deviceEndedStream();
            return;
        }
        streamEnded_ = true;
        emit streamEndedByDevice();
    });
    connect(acquisition_.get(), &Acquisition::failed, this, [this](const DeviceFailure &failure) {
        // The polled scan stopped its timer before it said so: no scan comes while the failure is shown.
        const RunEnd end = stop({Ending::DeviceFailure, 0, failure});
        emit failed(end);
    });
}

Run::~Run() = default;

ChartFeed &Run::chartFeed() {
    if (!chartFeed_) {
        chartFeed_ = std::make_unique<ChartFeed>(*acquisition_);
        if (isRunning())
            chartFeed_->joinRun(lastChannel(differential_) + 1, rangeCode(rangePosition_, differential_),
                                acquisition_->scanRateHz(), startUtc_);
    }
    return *chartFeed_;
}

const char *Run::programName() const {
    return kind_ == ProgramKind::Stream ? "voltstream" : "voltscan";
}

PolledScan *Run::polledScan() {
    return kind_ == ProgramKind::PolledScan ? static_cast<PolledScan *>(acquisition_.get()) : nullptr;
}

Stream *Run::stream() {
    return kind_ == ProgramKind::Stream ? static_cast<Stream *>(acquisition_.get()) : nullptr;
}

const Stream *Run::stream() const {
    return kind_ == ProgramKind::Stream ? static_cast<const Stream *>(acquisition_.get()) : nullptr;
}

std::vector<DeviceFailure> Run::startUp(int rangePosition, bool differential, FirstBlock firstBlock) {
    std::vector<DeviceFailure> failures;
    hasCalibration_ = session_.queryCalibration() == 0;
    if (kind_ == ProgramKind::PolledScan) {
        double stopped = 0.0;
        if (const std::uint32_t status = session_.setCounterOutput(stopped))
            failures.push_back({Operation::CTR_StartOutputFreq, status});
    }
    setRange(rangePosition, differential);
    // Bytes 16, 17 and 19 mean something to the device alone; each program has always written these.
    kalvex::ConfigBlock &config = session_.config();
    config.byte16 = 0;
    config.byte17 = 5;
    config.byte19 = kind_ == ProgramKind::PolledScan ? 14 : 0;
    if (firstBlock == FirstBlock::Send) {
        if (const std::uint32_t status = session_.sendConfig())
            failures.push_back({Operation::ADC_SetConfig, status});
    }
    return failures;
}

void Run::setRange(int rangePosition, bool differential) {
    rangePosition_ = rangePosition;
    differential_ = differential;
    kalvex::ConfigBlock &config = session_.config();
    config.setAllRangeCodes(rangeCode(rangePosition, differential));
    if (kind_ == ProgramKind::Stream)
        config.channels = {FirstChannel, lastChannel(differential)};
}

void Run::setPacingHz(double hz) {
    if (Stream *s = stream())
        s->setPacingHz(hz);
}

void Run::setIntervalMs(int ms) {
    if (PolledScan *scan = polledScan())
        scan->setIntervalMs(ms);
}

void Run::setRestartTiming(RestartTiming timing) {
    timing_ = std::move(timing);
    if (!timing_.now)
        timing_.now = RestartTiming::Clock::now;
    if (!timing_.after)
        timing_.after = [this](std::chrono::milliseconds delay, std::function<void()> due) {
            QTimer::singleShot(delay, this, std::move(due));
        };
}

std::uint64_t Run::nextScanIndex() const {
    if (const Stream *s = stream())
        return s->nextScanIndex();
    return acquisition_->scansAcquired();
}

// Ended here at once, so that no callback comes in the gap and a Stop meanwhile has no stream to end; the
// restart follows at once, or a second after the last one.
void Run::deviceEndedStream() {
    awaitingRestart_ = true;
    endedAt_ = timing_.now();
    backOff_ = 0ms;
    const StreamEndResult end = acquisition_->stop();
    if (end.status != 0) {
        restartFailedWith({Operation::ADC_BulkContinuousEnd, end.status});
        return;
    }
    endIoStatus_ = end.ioStatus;
    endIndex_ = nextScanIndex();
    std::chrono::milliseconds delay = 0ms;
    if (lastRestart_)
        delay = std::max(
            0ms, std::chrono::ceil<std::chrono::milliseconds>(*lastRestart_ + RestartSpacing - endedAt_));
    scheduleRestart(delay);
}

void Run::scheduleRestart(std::chrono::milliseconds delay) {
    const std::uint64_t ticket = ++restartTicket_;
    timing_.after(delay, [this, ticket] {
        if (ticket == restartTicket_ && awaitingRestart_)
            tryRestart();
    });
}

void Run::tryRestart() {
    Stream &s = *stream();
    if (s.isRunning()) {
        const StreamEndResult end = s.stop();
        if (end.status != 0) {
            restartFailedWith({Operation::ADC_BulkContinuousEnd, end.status});
            return;
        }
        endIoStatus_ = end.ioStatus;
        endIndex_ = s.nextScanIndex();
    }
    const RestartTiming::Clock::time_point now = timing_.now();
    // The device paced no scan from the end until now: the first scan of the new stream comes as many scans
    // later, and one at least, the scan that the end cut short.
    const double gap = std::chrono::duration<double>(now - endedAt_).count() * s.scanRateHz();
    const std::uint64_t lost = gap >= 1e18 ? std::uint64_t{1000000000000000000}
                                           : std::max<std::uint64_t>(1, std::llround(std::max(gap, 0.0)));
    if (const std::optional<DeviceFailure> failure = s.restart(calibration_, endIndex_ + lost)) {
        restartFailedWith(*failure);
        return;
    }
    awaitingRestart_ = false;
    backOff_ = 0ms;
    lastRestart_ = now;
    ++restarts_;
    recorder_->setRestartCount(true, restarts_);
    emit streamRestarted({endIoStatus_, endIndex_, s.nextScanIndex(), restarts_});
}

// Tried again later, each time twice as late up to a limit; scheduled before it is told, so that a listener
// that stops the run cancels it.
void Run::restartFailedWith(const DeviceFailure &failure) {
    backOff_ = backOff_ == 0ms ? FirstBackOff : std::min(backOff_ * 2, LongestBackOff);
    scheduleRestart(backOff_);
    emit restartFailed(failure, backOff_.count());
}

std::optional<RecordingProblem> Run::record(const std::string &path, bool replaceFirst, bool replaceAll,
                                            const RecordingPlan &plan) {
    try {
        recorder_->arm(path, replaceFirst, replaceAll, plan);
        return std::nullopt;
    } catch (const RecordingRefused &e) {
        return RecordingProblem{e.what(), false};
    } catch (const WriteError &e) {
        return RecordingProblem{e.what(), true};
    }
}

GoResult Run::go(const std::string &calibrationText) {
    GoResult result;
    streamEnded_ = false;
    awaitingRestart_ = false;
    ++restartTicket_;
    restarts_ = 0;
    lastRestart_.reset();
    recorder_->setRestartCount(keepGoing_ && kind_ == ProgramKind::Stream, 0);
    calibration_ = hasCalibration_ ? std::optional(calibrationText) : std::nullopt;
    if (kind_ == ProgramKind::PolledScan)
        session_.config().channels = {FirstChannel, lastChannel(differential_)};
    try {
        recorder_->prepareRun();
    } catch (const RecordingRefused &e) {
        return {GoResult::Outcome::RecordingRefused, {}, RecordingProblem{e.what(), false}};
    } catch (const WriteError &e) {
        return {GoResult::Outcome::RecordingRefused, {}, RecordingProblem{e.what(), true}};
    }
    startUtc_ = QDateTime::currentDateTimeUtc();
    if (chartFeed_)
        chartFeed_->beginRun(lastChannel(differential_) + 1, rangeCode(rangePosition_, differential_),
                             startUtc_, stream() ? stream()->pacingHz() : 0.0);
    if (const std::optional<DeviceFailure> failure = acquisition_->start(calibration_)) {
        recorder_->abandonRun();
        if (chartFeed_)
            chartFeed_->endRun();
        return {GoResult::Outcome::DeviceFailed, failure, {}};
    }
    paced_ = kind_ == ProgramKind::Stream;
    result.scanRateHz = acquisition_->scanRateHz();
    if (chartFeed_)
        chartFeed_->runStarted(result.scanRateHz);
    try {
        recorder_->beginRun();
    } catch (const RecordingRefused &e) {
        result.outcome = GoResult::Outcome::RecordingRefusedAtStart;
        result.recording = RecordingProblem{e.what(), false};
    } catch (const WriteError &e) {
        // As any write error: the recording has ended, and the run goes on without it.
        result.recording = RecordingProblem{e.what(), true};
    }
    return result;
}

RunEnd Run::stop(StopReason reason) {
    if (reason.ending == Ending::Stop && streamEnded_)
        reason.ending = Ending::DeviceEnded;
    RunEnd run;
    run.kind = kind_;
    run.reason = reason;
    ++restartTicket_;
    // A stream that the device ended and that waits for its restart was ended already, its status taken.
    if (std::exchange(awaitingRestart_, false) && !acquisition_->isRunning())
        run.end = {};
    else
        run.end = acquisition_->stop();
    // The end has returned: whatever the acquisition delivered is in the recording's queue.
    recorder_->endRun(endingText(run));
    if (chartFeed_)
        chartFeed_->endRun();
    run.recording = recorder_->lastSummary();
    run.recordingFailed = recorder_->lastRecordingFailed();
    return run;
}

RunEnd Run::shutDown(StopReason reason) {
    RunEnd run;
    run.kind = kind_;
    run.reason = reason;
    if (isRunning())
        run = stop(reason);
    stopPacing();
    return run;
}

void Run::stopPacing() {
    if (!paced_)
        return;
    double stopped = 0.0;
    if (session_.setCounterOutput(stopped) == 0)
        paced_ = false;
}

RunDescription Run::description() const {
    return RunDescription{programName(), rangePosition_, differential_, calibration_};
}

} // namespace voltview
