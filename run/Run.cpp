#include "run/Run.h"

#include "acquisition/PolledScan.h"
#include "acquisition/Stream.h"
#include "core/Ranges.h"

namespace voltview {

namespace {

std::unique_ptr<Acquisition> makeAcquisition(ProgramKind kind, DeviceSession &session) {
    if (kind == ProgramKind::Stream)
        return std::make_unique<Stream>(session);
    return std::make_unique<PolledScan>(session);
}

} // namespace

Run::Run(ProgramKind kind, std::int32_t deviceIndex, QObject *parent)
    : QObject(parent), kind_(kind), session_(deviceIndex), acquisition_(makeAcquisition(kind, session_)),
      recorder_(std::make_unique<RunRecorder>(*acquisition_, [this] { return description(); })) {
    connect(acquisition_.get(), &Acquisition::streamEnded, this, [this] {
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
    if (const std::optional<DeviceFailure> failure = acquisition_->start(calibration_)) {
        recorder_->abandonRun();
        return {GoResult::Outcome::DeviceFailed, failure, {}};
    }
    paced_ = kind_ == ProgramKind::Stream;
    result.scanRateHz = acquisition_->scanRateHz();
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
    run.end = acquisition_->stop();
    // The end has returned: whatever the acquisition delivered is in the recording's queue.
    recorder_->endRun(endingText(run));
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
