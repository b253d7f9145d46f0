#include "program/HeadlessRun.h"

#include "acquisition/PolledScan.h"
#include "acquisition/Stream.h"
#include "core/Printable.h"
#include "core/Ranges.h"
#include "program/SignalWatcher.h"
#include "run/RunRecorder.h"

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

constexpr int CheckMs = 50;
constexpr qint64 ProgressEveryMs = 100; // at most ten progress lines a second

// Standard error, where a progress line may stand unfinished: a message clears it and takes a line of its
// own, and the next progress line is drawn below the message. What comes from outside (names, paths) is
// escaped, so that no byte of it acts on the terminal.
class Terminal {
public:
    void say(const std::string &text) {
        clearProgress();
        std::fprintf(stderr, "%s: %s\n", QCoreApplication::applicationName().toLocal8Bit().constData(),
                     printable(text).c_str());
    }
    // Rewrites the progress line in place; `last` ends it.
    void progress(const std::string &text, bool last) {
        std::fprintf(stderr, "\r%s\x1b[K%s", printable(text).c_str(), last ? "\n" : "");
        std::fflush(stderr);
        progressShown_ = !last;
    }

private:
    void clearProgress() {
        if (std::exchange(progressShown_, false))
            std::fputs("\r\x1b[K", stderr);
    }

    bool progressShown_ = false;
};

// 0.1 kB, 12.3 MB, 1.23 GB.
std::string sizeText(std::uint64_t bytes) {
    char text[32];
    const auto b = static_cast<double>(bytes);
    if (b < 1e6)
        std::snprintf(text, sizeof text, "%.1f kB", b / 1e3);
    else if (b < 1e9)
        std::snprintf(text, sizeof text, "%.1f MB", b / 1e6);
    else
        std::snprintf(text, sizeof text, "%.2f GB", b / 1e9);
    return text;
}

std::string rateText(double hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", hz);
    return text;
}

// The windows' texts, and what the status means where the library's statuses say it.
std::string failureText(ProgramKind kind, const DeviceFailure &failure, const std::string &calibration) {
    const std::string status = std::to_string(failure.status);
    const char *meaning = statusMeaning(failure.status);
    if (failure.operation == Operation::ADC_SetCal)
        return "Calibration Error " + status + ": the calibration '" + calibration + "' could not be loaded" +
               (meaning ? std::string(" (") + meaning + ")" : std::string());
    const std::string text =
        kind == ProgramKind::Stream && failure.operation == Operation::ADC_BulkContinuousCallbackStart
            ? "Error " + status + " starting acquisition."
            : "Error " + status + " from " + operationName(failure.operation) + ".";
    return meaning ? text + " (" + meaning + ")" : text;
}

// The device every call addresses: the one the library names, or the slot the command line names.
std::optional<std::int32_t> chooseDevice(const CommandLine &options, Terminal &terminal, int &exitStatus) {
    std::uint32_t productId = 0;
    if (options.deviceSlot) {
        const int slot = *options.deviceSlot;
        if (((GetDevices() >> slot) & 1u) == 0) {
            terminal.say("no device in slot " + std::to_string(slot));
            exitStatus = ExitDevice;
            return std::nullopt;
        }
        std::string name;
        DeviceSession probe(slot);
        if (const std::uint32_t status = probe.queryDeviceInfo(productId, name)) {
            terminal.say("Error " + std::to_string(status) + " from QueryDeviceInfo.");
            exitStatus = ExitDevice;
            return std::nullopt;
        }
        if (!isAcceptedProduct(productId)) {
            char id[16];
            std::snprintf(id, sizeof id, "0x%X", productId);
            terminal.say("the device in slot " + std::to_string(slot) + " (" + name + ", product id " + id +
                         ") is not of a kind this program works with");
            exitStatus = ExitDevice;
            return std::nullopt;
        }
        return slot;
    }
    if (QueryDeviceInfo(OnlyDevice, &productId, nullptr, nullptr, nullptr, nullptr) == 0 &&
        isAcceptedProduct(productId))
        return OnlyDevice;
    std::string usable;
    const std::uint32_t mask = GetDevices();
    for (int slot = 0; slot < kalvex::SlotCount; ++slot) {
        std::string name;
        if (((mask >> slot) & 1u) && DeviceSession(slot).queryDeviceInfo(productId, name) == 0 &&
            isAcceptedProduct(productId))
            usable += (usable.empty() ? "" : ", ") + std::to_string(slot);
    }
    if (usable.empty()) {
        terminal.say("no device this program works with is present");
        exitStatus = ExitDevice;
    } else {
        terminal.say(
            "the device library names no single device: choose one with --device SLOT (usable slots: " +
            usable + ")");
        exitStatus = ExitUsage;
    }
    return std::nullopt;
}

class Run : public QObject {
public:
    Run(ProgramKind kind, const CommandLine &options, DeviceSession &session, Terminal &terminal)
        : kind_(kind), options_(options), session_(session), terminal_(terminal) {
        if (kind == ProgramKind::Stream) {
            auto stream = std::make_unique<Stream>(session);
            stream->setPacingHz(options.rateHz);
            acquisition_ = std::move(stream);
        } else {
            auto scan = std::make_unique<PolledScan>(session);
            scan->setIntervalMs(options.intervalMs);
            acquisition_ = std::move(scan);
        }
        recorder_ = std::make_unique<RunRecorder>(*acquisition_, [this] { return description_; });
        connect(acquisition_.get(), &Acquisition::streamEnded, this, [this] { streamEnded_ = true; });
        connect(acquisition_.get(), &Acquisition::failed, this,
                [this](const DeviceFailure &failure) { finish(failureText(failure), ExitDevice); });
        connect(recorder_.get(), &RunRecorder::failed, this, [this](const QString &message) {
            say(message.toStdString());
            finish("write error", ExitWrite);
        });
        connect(recorder_.get(), &RunRecorder::progressed, this,
                [this](std::uint64_t, std::uint64_t dropped) {
                    if (dropped != reportedDropped_) {
                        say(std::to_string(dropped) + " scans dropped so far: the writer is not keeping up");
                        reportedDropped_ = dropped;
                    }
                });
        connect(&signals_, &SignalWatcher::received, this, [this](int signal) {
            finish(std::string("signal ") + SignalWatcher::name(signal), ExitSuccess);
        });
        connect(&check_, &QTimer::timeout, this, &Run::check);
    }

    int exec() {
        if (const std::optional<int> failed = start())
            return *failed;
        elapsed_.start();
        check_.start(CheckMs);
        return QCoreApplication::exec();
    }

private:
    void say(const std::string &text) { terminal_.say(text); }

    std::string failureText(const DeviceFailure &failure) const {
        return voltview::failureText(kind_, failure, description_.calibration.value_or(""));
    }

    // Everything up to the first scan; the exit status when the run cannot start.
    std::optional<int> start() {
        const bool calibration = session_.queryCalibration() == 0;
        if (kind_ == ProgramKind::PolledScan) {
            double stopped = 0.0;
            if (const std::uint32_t status = session_.setCounterOutput(stopped)) {
                say(failureText({Operation::CTR_StartOutputFreq, status}));
                return ExitDevice;
            }
        }
        kalvex::ConfigBlock &config = session_.config();
        config.setAllRangeCodes(rangeCode(options_.rangePosition, options_.differential));
        config.channels = {kFirstChannel, lastChannel(options_.differential)};
        config.byte16 = 0;
        config.byte17 = 5;
        config.byte19 = kind_ == ProgramKind::PolledScan ? 14 : 0;
        std::optional<std::string> source;
        if (calibration)
            source = QFile::encodeName(options_.calibration).toStdString();
        else if (!options_.quiet)
            say("the device has no calibration: none is loaded");
        description_ = RunDescription{QCoreApplication::applicationName().toStdString(),
                                      options_.rangePosition, options_.differential, source};

        try {
            if (options_.record) {
                recorder_->setScanLimit(options_.scans.value_or(std::numeric_limits<std::uint64_t>::max()));
                recorder_->arm(QFile::encodeName(*options_.record).toStdString(), options_.force,
                               options_.force);
            }
            recorder_->prepareRun();
        } catch (const RecordingRefused &e) {
            say(e.what());
            return ExitUsage;
        } catch (const WriteError &e) {
            say(e.what());
            return ExitWrite;
        }
        if (const std::optional<DeviceFailure> failure = acquisition_->start(source)) {
            recorder_->abandonRun();
            say(failureText(*failure));
            return ExitDevice;
        }
        if (kind_ == ProgramKind::Stream && acquisition_->scanRateHz() != options_.rateHz && !options_.quiet)
            say("paced at " + rateText(acquisition_->scanRateHz()) + " scans/s, the nearest the device can");
        try {
            recorder_->beginRun();
        } catch (const std::runtime_error &e) {
            stopAcquisition();
            say(e.what());
            return dynamic_cast<const WriteError *>(&e) ? ExitWrite : ExitUsage;
        }
        return std::nullopt;
    }

    void check() {
        const std::uint64_t scans = acquisition_->scansAcquired();
        if (streamEnded_) {
            finish("the device ended the stream", ExitSuccess);
            return;
        }
        if ((options_.scans && scans >= *options_.scans) ||
            (options_.durationSeconds && seconds() >= *options_.durationSeconds)) {
            finish("stop", ExitSuccess);
            return;
        }
        if (showProgress() && elapsed_.elapsed() - lastProgress_ >= ProgressEveryMs) {
            lastProgress_ = elapsed_.elapsed();
            const Recording *recording = recorder_->recording();
            const Recording::Progress p = recording ? recording->progress() : Recording::Progress{};
            progressLine(scans, recording ? std::optional(p) : std::nullopt, false);
        }
    }

    double seconds() const { return static_cast<double>(elapsed_.nsecsElapsed()) * 1e-9; }

    bool showProgress() const { return !options_.quiet && ::isatty(STDERR_FILENO); }

    // "12.3 s: 12345 scans acquired at 1000 scans/s, 12300 written (1.6 MB), 0 dropped"
    void progressLine(std::uint64_t acquired, const std::optional<Recording::Progress> &recorded, bool last) {
        const double s = seconds();
        char text[160];
        int n = std::snprintf(text, sizeof text, "%.1f s: %llu scans acquired at %.0f scans/s", s,
                              static_cast<unsigned long long>(acquired),
                              s > 0 ? static_cast<double>(acquired) / s : 0.0);
        if (recorded)
            std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n),
                          ", %llu written (%s), %llu dropped",
                          static_cast<unsigned long long>(recorded->scansWritten),
                          sizeText(recorded->bytesOnDisk).c_str(),
                          static_cast<unsigned long long>(recorded->scansDropped));
        terminal_.progress(text, last);
    }

    StreamEndResult stopAcquisition() {
        const StreamEndResult end = acquisition_->stop();
        if (kind_ == ProgramKind::Stream) {
            // Nothing is left pacing the device once an unattended run is over.
            double stopped = 0.0;
            session_.setCounterOutput(stopped);
        }
        return end;
    }

    void finish(std::string ending, int status) {
        if (finished_)
            return;
        finished_ = true;
        check_.stop();
        const double runSeconds = seconds();
        const StreamEndResult end = stopAcquisition();
        if (end.status != 0) {
            ending += "; Error " + std::to_string(end.status) + " ending acquisition.";
            status = ExitDevice;
        } else if (kind_ == ProgramKind::Stream && (streamEnded_ || end.ioStatus != 0)) {
            ending += (streamEnded_ ? ", I/O status " : "; I/O status ") + std::to_string(end.ioStatus);
            if (end.ioStatus != 0)
                status = ExitDevice;
        }
        const std::uint64_t acquired = acquisition_->scansAcquired();
        const bool recorded = recorder_->recording() != nullptr;
        recorder_->endRun(ending);
        // Also a recording that a write error ended before the run did.
        const std::optional<RecordingSummary> &summary = recorder_->lastSummary();
        if (showProgress()) {
            std::optional<Recording::Progress> last;
            if (recorded && summary)
                last =
                    Recording::Progress{summary->scansWritten, summary->scansDropped, summary->fileBytes, {}};
            progressLine(acquired, last, true);
        }
        if (status == ExitDevice && ending.rfind("signal", 0) != 0)
            say(ending);
        if (!options_.quiet) {
            std::string text =
                std::to_string(acquired) + " scans in " + std::to_string(runSeconds).substr(0, 6) + " s";
            if (kind_ == ProgramKind::Stream)
                text += " at " + rateText(acquisition_->scanRateHz()) + " scans/s";
            if (summary)
                text += "; " + std::to_string(summary->scansWritten) + " written to " +
                        QFile::encodeName(*options_.record).toStdString() + " (" +
                        sizeText(summary->fileBytes) + "), " + std::to_string(summary->scansDropped) +
                        " dropped";
            say(text + "; ending: " + (summary ? summary->ending : ending));
        }
        if (summary && summary->ending.rfind("write error", 0) == 0)
            status = ExitWrite;
        QCoreApplication::exit(status);
    }

    const ProgramKind kind_;
    const CommandLine &options_;
    DeviceSession &session_;
    Terminal &terminal_;
    RunDescription description_;
    std::unique_ptr<Acquisition> acquisition_;
    std::unique_ptr<RunRecorder> recorder_; // goes before the acquisition it records
    SignalWatcher signals_;
    QTimer check_;
    QElapsedTimer elapsed_;
    qint64 lastProgress_ = -ProgressEveryMs;
    std::uint64_t reportedDropped_ = 0;
    bool streamEnded_ = false;
    bool finished_ = false;
};

} // namespace

int runHeadless(ProgramKind kind, const CommandLine &options) {
    Terminal terminal;
    int status = ExitSuccess;
    const std::optional<std::int32_t> device = chooseDevice(options, terminal, status);
    if (!device)
        return status;
    DeviceSession session(*device);
    Run run(kind, options, session, terminal);
    return run.exec();
}

} // namespace voltview
