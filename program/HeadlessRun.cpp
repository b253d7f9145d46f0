/*
 * Runs one acquisition without a window, or repairs one recording, and turns the outcome into
 * messages on standard error and an exit status. For a run, a device is chosen first, then a
 * driver starts the device, the optional recording and the stream in that order, and hands control
 * to the Qt event loop. From there a short timer looks for the stream's end and the limits set on
 * the command line, while device failures, write errors and signals arrive as Qt signals. These
 * paths meet in one report, guarded by a shared flag so that only the first reason to stop counts,
 * and that report ends the event loop with the exit status.
 */
#include "program/HeadlessRun.h"

#include "core/Numbers.h"
#include "core/Printable.h"
#include "device/DeviceChoice.h"
#include "program/SignalWatcher.h"
#include "recorder/Repair.h"
#include "run/Run.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>

namespace voltview {

namespace {

// The period of Driver::check(), so a scan or time limit is noticed up to about 50 ms after it is
// reached. Progress falls due on every second tick or so.
constexpr int CheckMs = 50;
constexpr qint64 ProgressEveryMs = 100; // at most ten progress lines a second

// Standard error, where a progress line may stand unfinished: a message clears it and takes a line of its
// own, and the next progress line is drawn below the message. What comes from outside (names, paths) is
// escaped, so that no byte of it acts on the terminal.
class Terminal {
public:
    // The progress line has no newline while the run goes on, so without clearing it first the
    // message would be written into the middle of it.
    void say(const std::string &text) {
        clearProgress();
        std::fprintf(stderr, "%s: %s\n", QCoreApplication::applicationName().toLocal8Bit().constData(),
                     printable(text).c_str());
    }
    // Rewrites the progress line in place; `last` ends it.
    void progress(const std::string &text, bool last) {
        // The carriage return goes back to the first column and the escape sequence erases the
        // rest of the line, so a shorter text leaves no tail of a longer one. Both stand in the
        // format and not in the text, since printable() would escape them there.
        std::fprintf(stderr, "\r%s\x1b[K%s", printable(text).c_str(), last ? "\n" : "");
        std::fflush(stderr);
        progressShown_ = !last;
    }

private:
    void clearProgress() {
        // Resetting the flag while reading it means that the second of two messages in a row
        // writes no escape sequence.
        if (std::exchange(progressShown_, false))
            std::fputs("\r\x1b[K", stderr);
    }

    bool progressShown_ = false;
};

// Nine significant digits without trailing zeros: 1000.0 gives "1000" and 33333.333333 gives
// "33333.3333".
std::string rateText(double hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", hz);
    return text;
}

std::string productText(std::uint32_t productId) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%X", productId);
    return id;
}

// The device every call addresses: the one the library names, or the slot the command line names, from the
// same scan of the slots as the window's dialog.
std::optional<std::int32_t> chooseDevice(ProgramKind kind, const CommandLine &options, Terminal &terminal,
                                         int &exitStatus) {
    // Set in advance for the refusals below. It is set even when a device is found, so the caller
    // may read it only when nothing is returned.
    exitStatus = ExitDevice;
    if (options.deviceSlot) {
        const int slot = *options.deviceSlot;
        // The slot indexes the scan directly, so it must already be a valid slot number here.
        const SlotInfo found = scanSlots()[static_cast<std::size_t>(slot)];
        // The order matters: a slot's query status is looked at only when a device is present, and
        // its name and product id are quoted only after the query succeeded.
        if (!found.present)
            terminal.say("no device in slot " + std::to_string(slot));
        else if (found.status != 0)
            terminal.say(commandLineFailureText(kind, {Operation::QueryDeviceInfo, found.status}, ""));
        else if (!found.usable)
            terminal.say("the device in slot " + std::to_string(slot) + " (" + found.name + ", product id " +
                         productText(found.productId) + ") is not of a kind this program works with");
        else
            return slot;
        return std::nullopt;
    }
    // Without a slot on the command line, a single device named by the library wins. The scan
    // below only serves to word the refusal.
    if (const std::optional<std::int32_t> only = onlyAcceptedDevice())
        return only;
    std::string usable;
    const SlotScan found = scanSlots();
    for (int slot = 0; slot < kalvex::SlotCount; ++slot)
        if (found[static_cast<std::size_t>(slot)].usable)
            usable += (usable.empty() ? "" : ", ") + std::to_string(slot);
    if (usable.empty()) {
        terminal.say("no device this program works with is present");
    } else {
        terminal.say(
            "the device library names no single device: choose one with --device SLOT (usable slots: " +
            usable + ")");
        // Several devices, or one the library does not name, can be settled by another command
        // line, so this counts as a usage error. With no usable device the status stays
        // ExitDevice.
        exitStatus = ExitUsage;
    }
    return std::nullopt;
}

// ", in 12 parts, the newest 3 kept" of a run recorded in parts.
std::string partsText(const RecordingSummary &summary) {
    // Zero parts means a recording not split up, which adds nothing to the summary. With all 5 of
    // 5 parts kept the text is just ", in 5 parts".
    if (summary.parts == 0)
        return {};
    std::string text = ", in " + std::to_string(summary.parts) + (summary.parts == 1 ? " part" : " parts");
    if (summary.partsKept < summary.parts)
        text += ", the newest " + std::to_string(summary.partsKept) + " kept";
    return text;
}

// Drives one run to its end and tells how it goes on standard error.
class Driver : public QObject {
public:
    // Keeps references to the options and the terminal, so both must outlive the driver.
    Driver(ProgramKind kind, const CommandLine &options, std::int32_t device, Terminal &terminal)
        : options_(options), terminal_(terminal), run_(kind, device) {
        run_.setPacingHz(options.rateHz);
        run_.setIntervalMs(options.intervalMs);
        run_.setKeepGoing(options.keepGoing);
        connect(&run_, &Run::failed, this, &Driver::failed);
        connect(&run_, &Run::streamRestarted, this, [this](const StreamRestart &restart) {
            // endLost is one past the last lost scan: 100 and 103 give 3 lost, told as "scans 100
            // to 102", and 100 and 101 give "1 scan lost (scan 100)".
            const std::uint64_t lost = restart.endLost - restart.firstLost;
            const std::string first = std::to_string(restart.firstLost);
            say("the device ended the stream (I/O status " + std::to_string(restart.ioStatus) +
                "); restarted, " +
                (lost == 1 ? "1 scan lost (scan " + first + ")"
                           : std::to_string(lost) + " scans lost (scans " + first + " to " +
                                 std::to_string(restart.endLost - 1) + ")"));
        });
        connect(&run_, &Run::restartFailed, this, [this](const DeviceFailure &failure, qint64 retryMs) {
            char again[32];
            std::snprintf(again, sizeof again, "%.0f s", static_cast<double>(retryMs) / 1000.0);
            const std::string calibration = QFile::encodeName(options_.calibration).toStdString();
            say("restarting the stream failed: " + commandLineFailureText(run_.kind(), failure, calibration) +
                " Trying again in " + again + ".");
        });
        RunRecorder &recorder = run_.recorder();
        // The message is told here because report() explains device endings only. The run then
        // ends, since it is not to go on without its file.
        connect(&recorder, &RunRecorder::failed, this, [this](const QString &message) {
            say(message.toLocal8Bit().toStdString());
            finish({Ending::WriteError});
        });
        connect(&recorder, &RunRecorder::progressed, this, [this](std::uint64_t, std::uint64_t dropped) {
            // The count is a running total that comes with each progress signal, so only a change
            // is told: 0, 40, 40, 55 gives two messages, for 40 and 55.
            if (dropped != reportedDropped_) {
                say(std::to_string(dropped) + " scans dropped so far: the writer is not keeping up");
                reportedDropped_ = dropped;
            }
        });
        connect(&recorder, &RunRecorder::diskSpaceLow, this,
                [this](const QString &message) { say(message.toLocal8Bit().toStdString()); });
        // This runs from the event loop, not in the signal handler, so it may shut the run down in
        // the ordinary way. A signal that comes during start() waits in the watcher's pipe until
        // the loop runs.
        connect(&signals_, &SignalWatcher::received, this, [this](int signal) {
            finish({Ending::Signal, signal, {}});
        });
        connect(&check_, &QTimer::timeout, this, &Driver::check);
    }

    // The clock starts only after start() has succeeded, so the time limit and the average rate
    // leave out the device's setup.
    int exec() {
        if (const std::optional<int> failed = start())
            return *failed;
        elapsed_.start();
        check_.start(CheckMs);
        return QCoreApplication::exec();
    }

private:
    void say(const std::string &text) { terminal_.say(text); }

    // Everything up to the first scan; the exit status when the run cannot start.
    std::optional<int> start() {
        const std::vector<DeviceFailure> failures =
            run_.startUp(options_.rangePosition, options_.differential, Run::FirstBlock::Keep);
        if (!failures.empty()) {
            say(commandLineFailureText(run_.kind(), failures.front(), ""));
            return ExitDevice;
        }
        if (!run_.hasCalibration() && !options_.quiet)
            say("the device has no calibration: none is loaded");
        if (options_.record) {
            // The recorder gets the limit as well, because check() sees it only at its next tick,
            // when further scans may have been acquired.
            if (options_.scans)
                run_.recorder().setScanLimit(*options_.scans);
            if (const std::optional<RecordingProblem> problem =
                    run_.record(QFile::encodeName(*options_.record).toStdString(), options_.force,
                                options_.force, options_.plan))
                return refuse(*problem);
        }
        const std::string calibration = QFile::encodeName(options_.calibration).toStdString();
        const GoResult result = run_.go(calibration);
        switch (result.outcome) {
        case GoResult::Outcome::RecordingRefused:
            return refuse(*result.recording);
        case GoResult::Outcome::DeviceFailed:
            say(commandLineFailureText(run_.kind(), *result.failure, calibration));
            return ExitDevice;
        // Both outcomes go on to the test of result.recording, which ends the run if the recording
        // has a problem.
        case GoResult::Outcome::RecordingRefusedAtStart:
        case GoResult::Outcome::Started:
            break;
        }
        if (result.recording) {
            // Recording is what a run without a window is for: it does not go on without its file.
            run_.shutDown({});
            return refuse(*result.recording);
        }
        if (run_.kind() == ProgramKind::Stream && result.scanRateHz != options_.rateHz && !options_.quiet)
            say("paced at " + rateText(result.scanRateHz) + " scans/s, the nearest the device can");
        return std::nullopt;
    }

    // Turns a recording problem into a message and a status: ExitWrite when writing failed,
    // ExitUsage when the request itself was refused.
    int refuse(const RecordingProblem &problem) {
        say(problem.message);
        return problem.writeError ? ExitWrite : ExitUsage;
    }

    // At most one branch runs per tick, and the stream's end comes before the limits. With a limit
    // of 1000 and 100 scans lost in a restart, the run ends with about 900 acquired, as the index
    // counts the gap. Progress is drawn only on a tick that does not end the run, because report()
    // draws the last line itself.
    void check() {
        const std::uint64_t scans = run_.acquisition().scansAcquired();
        if (run_.streamEnded())
            finish({Ending::DeviceEnded});
        // After a restart, the scans a recording takes are counted by index, gaps included.
        else if (options_.scans && run_.nextScanIndex() >= *options_.scans)
            finish({Ending::ScanLimit});
        else if (options_.durationSeconds && seconds() >= *options_.durationSeconds)
            finish({Ending::Stop});
        else if (showProgress() && elapsed_.elapsed() - lastProgress_ >= ProgressEveryMs) {
            lastProgress_ = elapsed_.elapsed();
            // Null when nothing is being recorded. The line then tells of the acquisition alone.
            const Recording *recording = run_.recorder().recording();
            progressLine(scans, recording ? std::optional(recording->progress()) : std::nullopt, false);
        }
    }

    double seconds() const { return static_cast<double>(elapsed_.nsecsElapsed()) * 1e-9; }

    // Limited to a terminal, so that a redirected standard error gets no control sequences.
    bool showProgress() const { return !options_.quiet && ::isatty(STDERR_FILENO); }

    // "12.3 s: 12345 scans acquired at 1000 scans/s, 12300 written (1.6 MB), 0 dropped"
    void progressLine(std::uint64_t acquired, const std::optional<Recording::Progress> &recorded, bool last) {
        const double s = seconds();
        char text[160];
        // n is the length of this first part, and the recording's part is put behind it in what is
        // left of the buffer. At zero elapsed time the rate is given as 0 instead of dividing by
        // it.
        const int n = std::snprintf(text, sizeof text, "%.1f s: %llu scans acquired at %.0f scans/s", s,
                                    static_cast<unsigned long long>(acquired),
                                    s > 0 ? static_cast<double>(acquired) / s : 0.0);
        if (recorded)
            std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n),
                          ", %llu written (%s), %llu dropped",
                          static_cast<unsigned long long>(recorded->scansWritten),
                          sizeText(recorded->bytesOnDisk).c_str(),
                          static_cast<unsigned long long>(recorded->scansDropped));
        std::string line = text;
        if (recorded && !recorded->diskWarning.empty())
            line += ", disk space low";
        terminal_.progress(line, last);
    }

    // Ends the run, once, however many reasons come (a write error while the recording completes, say).
    void finish(const StopReason &reason) {
        // The flag is set before shutDown() runs, so a failure raised during the shutdown finds it
        // set and does not report a second time.
        if (!std::exchange(finished_, true))
            report(run_.shutDown(reason));
    }

    // A scan failed, and the run has stopped.
    void failed(const RunEnd &end) {
        // Unlike finish(), this does not call shutDown(), as the run has already stopped. Both
        // share the flag, so whichever comes first makes the report.
        if (!std::exchange(finished_, true))
            report(end);
    }

    // The last progress line, what went wrong with the device, the summary, and the exit.
    void report(const RunEnd &end) {
        // Stopped first, so that no later tick draws a progress line below the summary.
        check_.stop();
        const double runSeconds = seconds();
        const std::uint64_t acquired = run_.acquisition().scansAcquired();
        const std::optional<RecordingSummary> &summary = end.recording;
        if (showProgress()) {
            std::optional<Recording::Progress> last;
            // The last line takes the recording's final figures from its summary. The members left
            // empty include the disk warning, so none is added.
            if (summary)
                last = Recording::Progress{
                    summary->scansWritten, summary->scansDropped, summary->fileBytes, {}, {}};
            progressLine(acquired, last, true);
        }
        const int status = exitStatus(end);
        // Device trouble is told even with the quiet option, which silences only the summary
        // below. A run ended by a signal gets no such message, whatever its status.
        if (end.reason.ending == Ending::DeviceFailure)
            say(commandLineFailureText(run_.kind(), *end.reason.failure, ""));
        else if (status == ExitDevice && end.reason.ending != Ending::Signal)
            say(endingText(end));
        if (!options_.quiet) {
            std::string text =
                std::to_string(acquired) + " scans in " + std::to_string(runSeconds).substr(0, 6) + " s";
            if (run_.kind() == ProgramKind::Stream)
                text += " at " + rateText(run_.acquisition().scanRateHz()) + " scans/s";
            // A summary exists only if a recording was made, and start() makes one only when
            // options_.record is set, so the path can be read here.
            if (summary)
                text += "; " + std::to_string(summary->scansWritten) + " written to " +
                        QFile::encodeName(*options_.record).toStdString() + " (" +
                        sizeText(summary->fileBytes) + "), " + std::to_string(summary->scansDropped) +
                        " dropped" + partsText(*summary);
            if (options_.keepGoing)
                text += "; " + std::to_string(run_.restarts()) +
                        (run_.restarts() == 1 ? " restart" : " restarts");
            say(text + "; ending: " + (summary ? summary->ending : endingText(end)));
        }
        // Makes exec() return this status, which runHeadless() passes on.
        QCoreApplication::exit(status);
    }

    const CommandLine &options_;
    Terminal &terminal_;
    Run run_;
    // Its handlers are installed when the driver is built, before the device starts, and removed
    // when the driver goes.
    SignalWatcher signals_;
    QTimer check_;
    QElapsedTimer elapsed_;
    // Starts one interval in the past so that the first tick already draws: at 50 ms the
    // difference is 150, which is over 100.
    qint64 lastProgress_ = -ProgressEveryMs;
    std::uint64_t reportedDropped_ = 0;
    bool finished_ = false;
};

} // namespace

// The two exceptions caught become a message and a status, ExitUsage for a refused recording and
// ExitWrite for a failed write. Others pass through to the caller.
int repairRecordingFile(const QString &path) {
    Terminal terminal;
    const std::string name = QFile::encodeName(path).toStdString();
    try {
        const RepairReport report = repairRecording(name);
        terminal.say(name + ": " + report.message);
        return ExitSuccess;
    } catch (const RecordingRefused &e) {
        terminal.say(e.what());
        return ExitUsage;
    } catch (const WriteError &e) {
        terminal.say(e.what());
        return ExitWrite;
    }
}

// The terminal is declared before the driver, which refers to it, and so is destroyed after it.
// When no device is chosen, the reason has already been told and only the status is left to
// return.
int runHeadless(ProgramKind kind, const CommandLine &options) {
    Terminal terminal;
    int status = ExitSuccess;
    const std::optional<std::int32_t> device = chooseDevice(kind, options, terminal, status);
    if (!device)
        return status;
    Driver driver(kind, options, *device, terminal);
    return driver.exec();
}

} // namespace voltview
