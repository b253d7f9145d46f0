// Records the runs of an acquisition: once armed with a file name, every run from Go to Stop goes to a
// file of its own (name.csv, then name-2.csv, ...), and arming or disarming in the middle of a run starts
// or ends its recording there. Shared by the windows and the run without one; lives on their thread.
#pragma once

#include "acquisition/Acquisition.h"
#include "recorder/Recording.h"
#include "recorder/RecordingPlan.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace voltview {

// What the program knows of a run, for the recording's metadata.
struct RunDescription {
    std::string program;
    int rangePosition = 0; // in the range list, 0..7
    bool differential = false;
    std::optional<std::string> calibration; // the source loaded; none when the device has no calibration
};

class RunRecorder : public QObject {
    Q_OBJECT

public:
    // `describeRun` says what the run in progress (or about to start) is; `createWriterFor` makes the files.
    RunRecorder(Acquisition &acquisition, std::function<RunDescription()> describeRun,
                Recording::WriterFactory createWriterFor = createWriter, QObject *parent = nullptr);
    ~RunRecorder() override;

    // Records every run from now on, the one in progress too. Throws RecordingRefused or WriteError, and
    // is then not armed. `replaceFirst`: the first file may replace one of the same name (the user said
    // so); `replaceAll`: every file may. Otherwise a run's numbered name that is taken is passed over.
    // `plan` lays each run's recording out in parts or rows of statistics.
    void arm(const std::string &path, bool replaceFirst, bool replaceAll, const RecordingPlan &plan = {});
    // Ends the recording of the run in progress, if any, and records no further run.
    void disarm();
    // Whether a recording is completed on a thread of its own, so that this thread never waits for the disk
    // (a window's); its summary and any write error then come later, by recordingChanged() and failed().
    void setFinishInBackground(bool background) { finishInBackground_ = background; }
    // Whether a recording is still being completed in the background.
    bool isFinishing() const { return !closing_.empty(); }
    // Each run's file takes at most `scans` scans, from the first.
    void setScanLimit(std::uint64_t scans) { scanLimit_ = scans; }
    bool isArmed() const { return armed_.has_value(); }
    // Whether recordings end with the count of the run's restarts (a run that restarts its stream), and
    // that count so far.
    void setRestartCount(bool counted, std::uint64_t restarts) {
        countsRestarts_ = counted;
        restarts_ = restarts;
    }
    // What the acquisition's recordings hold.
    SampleKind sampleKind() const { return acquisition_.sampleKind(); }
    // The recording of the run in progress, if any.
    const Recording *recording() const { return recording_.get(); }
    // How the last recording completed since the current (or last) run was prepared ended: its file's count
    // of scans, and its ending; none when that run has completed none.
    const std::optional<RecordingSummary> &lastSummary() const { return lastSummary_; }
    // Whether a write error ended that recording.
    bool lastRecordingFailed() const { return lastFailed_; }

    // Go, before the acquisition starts: the run's recording, checked and ready for the first scan. Throws
    // RecordingRefused or WriteError; the run must then not start.
    void prepareRun();
    // The acquisition has started: the file is created. Throws RecordingRefused (the caller then stops the
    // acquisition) or WriteError (the recording has ended; the acquisition may go on), and is then no longer
    // armed. Does nothing when not armed.
    void beginRun();
    // Go failed after prepareRun(): nothing was written.
    void abandonRun();
    // The acquisition has stopped: every scan it handed over is written and the file completed (see
    // lastSummary()).
    void endRun(const std::string &ending);

signals:
    // The recording's counts changed: dropped scans at once, written scans at most once a second.
    void progressed(std::uint64_t scansWritten, std::uint64_t scansDropped);
    // A write error ended the recording, and recording stops (`message` names the file and the reason).
    void failed(const QString &message);
    // A run's recording has been completed (`path`), or recording was disarmed.
    void recordingChanged();
    // The recording's folder has less free space than an hour of it needs (`message` names the folder and
    // the space); said once a recording. Below a minute's worth the recording ends, by failed().
    void diskSpaceLow(const QString &message);

private:
    std::string nextPath();
    void openRecording();
    void describeDevice();
    void attachQueue();
    void detachQueue();
    void watch();
    void stopWatching();
    void failRecording(const std::string &message);
    void complete(const std::string &ending);
    void settle(const RecordingSummary &summary, const std::optional<std::string> &error);

    Acquisition &acquisition_;
    const std::function<RunDescription()> describeRun_;
    const Recording::WriterFactory createWriterFor_;
    struct Armed {
        std::string path;
        bool replaceFirst;
        bool replaceAll;
        RecordingPlan plan;
        int runs = 0; // files made so far
    };
    std::optional<Armed> armed_;
    std::unique_ptr<Recording> recording_;
    RecordingInfo info_; // the run's, as far as known
    std::optional<RecordingSummary> lastSummary_;
    bool lastFailed_ = false;
    bool runInProgress_ = false; // from a prepared run to its end
    bool queueAttached_ = false; // the recording's queue takes the acquisition's scans
    QTimer watch_;
    std::uint64_t reportedWritten_ = 0;
    std::uint64_t reportedDropped_ = 0;
    bool diskWarned_ = false;
    qint64 lastReport_ = 0;
    std::uint64_t scanLimit_ = std::numeric_limits<std::uint64_t>::max();
    bool finishInBackground_ = false;
    bool countsRestarts_ = false;
    std::uint64_t restarts_ = 0;
    std::list<std::thread> closing_; // recordings being completed in the background
};

} // namespace voltview
