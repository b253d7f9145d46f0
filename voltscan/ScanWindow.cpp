#include "voltscan/ScanWindow.h"

#include <QCheckBox>

namespace voltview {

ScanWindow::ScanWindow(DeviceSession &session, QWidget *parent)
    : MainWindow(session,
                 Traits{"voltscan", "CalEdit", ChannelPanel::UpperRows::Collapse, 14,
                        /*stopsCounterAtStartUp=*/true,
                        /*channelRangeAtRangeChange=*/false},
                 parent),
      scan_(session), recorder_(scan_, [this] { return describeRun(); }) {
    connect(&scan_, &Acquisition::scanData, this, &ScanWindow::showScan);
    connect(&scan_, &Acquisition::failed, this, &ScanWindow::scanFailed);
    enableRecording(recorder_);
}

void ScanWindow::go() {
    session().config().channels = {kFirstChannel, lastChannel(diffCheck()->isChecked())};
    if (!prepareRecording())
        return;
    if (const std::optional<DeviceFailure> failure = scan_.start(calibrationSource())) {
        abandonRecording();
        if (failure->operation == Operation::ADC_SetCal)
            warn(QStringLiteral("Cal Error"), QStringLiteral("Calibration Error %1").arg(failure->status));
        else
            warnFailure(*failure);
        return;
    }
    lockControls(true);
    if (const std::optional<QString> refusal = beginRecording()) {
        stop();
        warnRecording(*refusal);
    }
}

void ScanWindow::stop() {
    stopWith("stop");
}

void ScanWindow::shutDown(const std::string &reason) {
    if (scan_.isRunning())
        stopWith(reason);
}

void ScanWindow::stopWith(const std::string &ending) {
    scan_.stop();
    endRecording(ending);
    lockControls(false);
}

void ScanWindow::showScan() {
    const int rows = diffCheck()->isChecked() ? lastChannel(true) + 1 : kChannelCount;
    for (int i = 0; i < rows; ++i)
        showVolts(i, scan_.volts(i), 4, " V");
}

// The cycle has stopped already, so no scan runs while the box is up; the whole Stop runs first.
void ScanWindow::scanFailed(const DeviceFailure &failure) {
    stopWith("Error " + std::to_string(failure.status) + " from " + operationName(failure.operation) + ".");
    warnFailure(failure);
}

} // namespace voltview
