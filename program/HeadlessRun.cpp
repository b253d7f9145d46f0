#include "program/HeadlessRun.h"

#include "acquisition/PolledScan.h"
#include "acquisition/Stream.h"
#include "program/SignalWatcher.h"
#include "recorder/RunRecorder.h"
#include "window/Ranges.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace voltview {

namespace {

constexpr int CheckMs = 50;
constexpr qint64 ProgressEveryMs = 100; // at most ten progress lines a second

void say(const std::string &text) {
    std::fprintf(stderr, "%s: %s\n", QCoreApplication::applicationName().toLocal8Bit().constData(),
                 text.c_str());
}

std::string failureText(ProgramKind kind, const DeviceFailure &failure) {
    const std::string status = std::to_string(failure.status);
    if (failure.operation == Operation::ADC_SetCal)
        return "Calibration Error " + status;
    if (kind == ProgramKind::Stream && failure.operation == Operation::ADC_BulkContinuousCallbackStart)
        return "Error " + status + " starting acquisition.";
    return "Error " + status + " from " + operationName(failure.operation) + ".";
}

// The device every call addresses: the one the library names, or the slot the command line names.
std::optional<std::int32_t> chooseDevice(const CommandLine &options, int &exitStatus) {
    std::uint32_t productId = 0;
    if (options.deviceSlot) {
        const int slot = *options.deviceSlot;
        if (((GetDevices() >> slot) & 1u) == 0) {
            say("no device in slot " + std::to_string(slot));
            exitStatus = ExitDevice;
            return std::nullopt;
        }
        std::string name;
        DeviceSession probe(slot);
        if (const std::uint32_t status = probe.queryDeviceInfo(productId, name)) {
            say("Error " + std::to_string(status) + " from QueryDeviceInfo.");
            exitStatus = ExitDevice;
            return std::nullopt;
        }
        if (!isAcceptedProduct(productId)) {
            char id[16];
            std::snprintf(id, sizeof id, "0x%X", productId);
            say("the device in slot " + std::to_string(slot) + " (" + name + ", product id " + id +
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
        say("no device this program works with is present");
        exitStatus = ExitDevice;
    } else {
        say("the device library names no single device: choose one with --device SLOT (usable slots: " +
            usable + ")");
        exitStatus = ExitUsage;
    }
    return std::nullopt;
}

class Run : public QObject {
public:
    Run(ProgramKind kind, const CommandLine &options, DeviceSession &session)
        : kind_(kind), options_(options), session_(session) {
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
                [this](const DeviceFailure &failure) { finish(failureText(kind_, failure), ExitDevice); });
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
    // Everything up to the first scan; the exit status when the run cannot start.
    std::optional<int> start() {
        const bool calibration = session_.queryCalibration() == 0;
        if (kind_ == ProgramKind::PolledScan) {
            double stopped = 0.0;
            if (const std::uint32_t status = session_.setCounterOutput(stopped)) {
                say(failureText(kind_, {Operation::CTR_StartOutputFreq, status}));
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
            say(failureText(kind_, *failure));
            return ExitDevice;
        }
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
            (options_.durationSeconds &&
             static_cast<double>(elapsed_.nsecsElapsed()) * 1e-9 >= *options_.durationSeconds)) {
            finish("stop", ExitSuccess);
            return;
        }
        if (showProgress() && elapsed_.elapsed() - lastProgress_ >= ProgressEveryMs) {
            lastProgress_ = elapsed_.elapsed();
            printProgress(false);
        }
    }

    bool showProgress() const { return !options_.quiet && ::isatty(STDERR_FILENO); }

    void printProgress(bool last) {
        const Recording *recording = recorder_->recording();
        const Recording::Progress p = recording ? recording->progress() : Recording::Progress{};
        const std::uint64_t scans = recording ? p.scansWritten : acquisition_->scansAcquired();
        const double bytesPerSample = acquisition_->sampleKind() == SampleKind::Counts ? 2.0 : 8.0;
        const double megabytes =
            static_cast<double>(scans) * (lastChannel(options_.differential) + 1) * bytesPerSample / 1e6;
        std::fprintf(stderr, "\r%llu scans  %.1f s  %.1f MB  %llu dropped   %s",
                     static_cast<unsigned long long>(scans),
                     static_cast<double>(elapsed_.nsecsElapsed()) * 1e-9, megabytes,
                     static_cast<unsigned long long>(p.scansDropped), last ? "\n" : "");
        std::fflush(stderr);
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
        const double seconds = static_cast<double>(elapsed_.nsecsElapsed()) * 1e-9;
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
        recorder_->endRun(ending);
        // Also a recording that a write error ended before the run did.
        const std::optional<RecordingSummary> &summary = recorder_->lastSummary();
        if (showProgress())
            printProgress(true);
        if (status == ExitDevice && ending.rfind("signal", 0) != 0)
            say(ending);
        if (!options_.quiet) {
            std::string text =
                std::to_string(acquired) + " scans in " + std::to_string(seconds).substr(0, 6) + " s";
            if (summary)
                text += "; " + std::to_string(summary->scansWritten) + " written to " +
                        QFile::encodeName(*options_.record).toStdString() + ", " +
                        std::to_string(summary->scansDropped) + " dropped";
            say(text + "; ended by " + (summary ? summary->ending : ending));
        }
        if (summary && summary->ending.rfind("write error", 0) == 0)
            status = ExitWrite;
        QCoreApplication::exit(status);
    }

    const ProgramKind kind_;
    const CommandLine &options_;
    DeviceSession &session_;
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
    int status = ExitSuccess;
    const std::optional<std::int32_t> device = chooseDevice(options, status);
    if (!device)
        return status;
    DeviceSession session(*device);
    Run run(kind, options, session);
    return run.exec();
}

} // namespace voltview
