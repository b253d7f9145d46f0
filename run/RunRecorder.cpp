#include "run/RunRecorder.h"

#include "core/Ranges.h"

#include <QDateTime>

#include <sys/stat.h>

#include <utility>

namespace voltview {

namespace {

// Seconds of scans the queue holds while the writer is busy: some 6 s at 10,000 scans/s x 64 (9 MB).
constexpr std::size_t CountsQueueScans = 1 << 16;
constexpr std::size_t VoltsQueueScans = 1 << 12;
constexpr int WatchMs = 100;
constexpr qint64 ReportEveryMs = 1000;

bool exists(const std::string &path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// name.csv, name-2.csv, name-3.csv...
std::string numbered(const std::string &path, int number) {
    if (number == 1)
        return path;
    const auto dot = path.find_last_of('.');
    return path.substr(0, dot) + "-" + std::to_string(number) + path.substr(dot);
}

} // namespace

RunRecorder::RunRecorder(Acquisition &acquisition, std::function<RunDescription()> describeRun,
                         Recording::WriterFactory createWriterFor, QObject *parent)
    : QObject(parent), acquisition_(acquisition), describeRun_(std::move(describeRun)),
      createWriterFor_(std::move(createWriterFor)) {
    watch_.setInterval(WatchMs);
    connect(&watch_, &QTimer::timeout, this, &RunRecorder::watch);
}

RunRecorder::~RunRecorder() {
    if (recording_ && recording_->begun()) {
        detachQueue();
        recording_->finish("the program ended");
    }
    for (std::thread &closing : closing_)
        closing.join();
}

// The recording's queue takes the acquisition's scans from the next one on.
void RunRecorder::attachQueue() {
    if (queueAttached_ || !recording_)
        return;
    if (const std::shared_ptr<CountsQueue> &counts = recording_->countsQueue())
        queueAttached_ = acquisition_.countScans() && acquisition_.countScans()->attach(counts);
    else
        queueAttached_ =
            acquisition_.voltScans() && acquisition_.voltScans()->attach(recording_->voltsQueue());
}

void RunRecorder::detachQueue() {
    if (!queueAttached_)
        return;
    queueAttached_ = false;
    if (const std::shared_ptr<CountsQueue> &counts = recording_->countsQueue())
        acquisition_.countScans()->detach(counts.get());
    else
        acquisition_.voltScans()->detach(recording_->voltsQueue().get());
}

void RunRecorder::arm(const std::string &path, bool replaceFirst, bool replaceAll,
                      const RecordingPlan &plan) {
    disarm();
    armed_ = Armed{path, replaceFirst, replaceAll, plan};
    try {
        describeDevice();
        openRecording();
        if (runInProgress_ && acquisition_.isRunning())
            beginRun();
    } catch (...) {
        recording_.reset();
        armed_.reset();
        throw;
    }
    emit recordingChanged();
}

void RunRecorder::disarm() {
    const bool wasArmed = armed_.has_value();
    armed_.reset();
    if (recording_ && recording_->begun()) {
        detachQueue();
        stopWatching();
        complete("recording stopped");
    }
    recording_.reset();
    if (wasArmed)
        emit recordingChanged();
}

std::string RunRecorder::nextPath() {
    Armed &a = *armed_;
    const bool mayReplace = a.replaceAll || (a.runs == 0 && a.replaceFirst);
    int number = a.runs + 1;
    // A numbered name that is taken is passed over rather than replaced unasked.
    // A run in parts takes its name as soon as a part of it is there.
    const auto taken = [&](const std::string &path) {
        return exists(path) || (a.plan.splits() && anyPartThere(path));
    };
    while (number > 1 && !mayReplace && taken(numbered(a.path, number)))
        ++number;
    return numbered(a.path, number);
}

// The run's recording, checked but not yet writing; its queue goes to the acquisition before the start, so
// that no scan is missed between the start and the first write.
void RunRecorder::openRecording() {
    detachQueue();
    Armed &a = *armed_;
    const std::string path = nextPath();
    const bool mayReplace = a.replaceAll || (a.runs == 0 && a.replaceFirst);
    const RunDescription run = describeRun_();
    const int channels = lastChannel(run.differential) + 1;
    const SampleKind kind = acquisition_.sampleKind();
    recording_ = std::make_unique<Recording>(path, kind, channels, mayReplace,
                                             kind == SampleKind::Counts ? CountsQueueScans : VoltsQueueScans,
                                             createWriterFor_, Recording::Clock::now, a.plan);
    if (recording_->countsQueue())
        recording_->countsQueue()->setLimit(scanLimit_);
    else
        recording_->voltsQueue()->setLimit(scanLimit_);

    info_.program = run.program;
    info_.version = VOLTVIEW_VERSION;
    const RangeCode code = rangeCode(run.rangePosition, run.differential);
    info_.rangeText = std::string(rangeText(run.rangePosition));
    info_.lowVolts = countToVolts(0, code);
    info_.highVolts = countToVolts(65535, code);
    info_.voltsPerCount = countToVolts(1, code) - countToVolts(0, code);
    info_.differential = run.differential;
    info_.channels = channels;
    info_.calibration = run.calibration.value_or("");
    info_.kind = kind;
}

// What the file says of the device, asked once each time recording is armed.
void RunRecorder::describeDevice() {
    const DeviceSession &session = acquisition_.session();
    info_.deviceIndex = session.deviceIndex();
    if (const std::uint32_t status = session.queryDeviceInfo(info_.productId, info_.deviceName)) {
        info_.productId = 0;
        info_.deviceName = "(QueryDeviceInfo returned " + std::to_string(status) + ")";
    }
}

void RunRecorder::prepareRun() {
    runInProgress_ = true;
    lastSummary_.reset();
    lastFailed_ = false;
    // Times in the file count from the start of the run.
    info_.startUtc = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    if (!armed_)
        return;
    // Checked again: the folder may have gone since the file was chosen.
    openRecording();
    attachQueue();
}

void RunRecorder::beginRun() {
    if (!recording_ || recording_->begun())
        return;
    info_.scanRateHz = acquisition_.scanRateHz();
    attachQueue();
    try {
        recording_->begin(info_);
    } catch (...) {
        detachQueue();
        recording_.reset();
        armed_.reset();
        emit recordingChanged();
        throw;
    }
    ++armed_->runs;
    lastFailed_ = false;
    reportedWritten_ = reportedDropped_ = 0;
    lastReport_ = 0;
    watch_.start();
    // Said at once when the free space was short before the first scan.
    const std::string warning = recording_->progress().diskWarning;
    diskWarned_ = !warning.empty();
    if (diskWarned_)
        emit diskSpaceLow(QString::fromStdString(warning));
    emit recordingChanged();
}

void RunRecorder::abandonRun() {
    runInProgress_ = false;
    detachQueue();
}

void RunRecorder::endRun(const std::string &ending) {
    runInProgress_ = false;
    if (!recording_ || !recording_->begun())
        return;
    detachQueue();
    stopWatching();
    complete(ending);
}

// The file is completed here, or on a thread of its own that reports back to this one: closing a file can
// take seconds on a slow disk, and a window's thread must not wait for it.
void RunRecorder::complete(const std::string &ending) {
    std::shared_ptr<Recording> recording = std::move(recording_);
    if (countsRestarts_)
        recording->countRestarts(restarts_);
    if (!finishInBackground_) {
        const RecordingSummary summary = recording->finish(ending);
        settle(summary, recording->progress().error);
        return;
    }
    const auto closing = closing_.emplace(closing_.end());
    *closing = std::thread([this, closing, recording = std::move(recording), ending]() mutable {
        const RecordingSummary summary = recording->finish(ending);
        const std::optional<std::string> error = recording->progress().error;
        recording.reset();
        QMetaObject::invokeMethod(
            this,
            [this, closing, summary, error] {
                closing->join();
                closing_.erase(closing);
                settle(summary, error);
            },
            Qt::QueuedConnection);
    });
}

void RunRecorder::settle(const RecordingSummary &summary, const std::optional<std::string> &error) {
    lastSummary_ = summary;
    if (error)
        failRecording(*error);
    emit recordingChanged();
}

void RunRecorder::stopWatching() {
    watch_.stop();
    if (recording_) {
        const Recording::Progress p = recording_->progress();
        emit progressed(p.scansWritten, p.scansDropped);
    }
}

void RunRecorder::failRecording(const std::string &message) {
    lastFailed_ = true;
    armed_.reset();
    emit failed(QString::fromStdString(message));
}

void RunRecorder::watch() {
    if (!recording_)
        return;
    const Recording::Progress p = recording_->progress();
    if (p.error) {
        // The recording ends here; the acquisition goes on without it.
        detachQueue();
        watch_.stop();
        complete("write error");
        return;
    }
    if (!p.diskWarning.empty() && !std::exchange(diskWarned_, true))
        emit diskSpaceLow(QString::fromStdString(p.diskWarning));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (p.scansDropped != reportedDropped_ ||
        (p.scansWritten != reportedWritten_ && now - lastReport_ >= ReportEveryMs)) {
        reportedWritten_ = p.scansWritten;
        reportedDropped_ = p.scansDropped;
        lastReport_ = now;
        emit progressed(p.scansWritten, p.scansDropped);
    }
}

} // namespace voltview
