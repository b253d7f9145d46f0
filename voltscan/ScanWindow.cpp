#include "voltscan/ScanWindow.h"

#include <QCheckBox>

namespace voltview {

ScanWindow::ScanWindow(DeviceSession &session, QWidget *parent)
    : MainWindow(session,
                 Traits{"CalEdit", ChannelPanel::UpperRows::Collapse, 14, /*stopsCounterAtStartUp=*/true,
                        /*channelRangeAtRangeChange=*/false},
                 parent),
      scan_(session) {
    connect(&scan_, &Acquisition::scanData, this, &ScanWindow::showScan);
    connect(&scan_, &Acquisition::failed, this, &ScanWindow::scanFailed);
}

void ScanWindow::go() {
    session().config().channels = {kFirstChannel, lastChannel(diffCheck()->isChecked())};
    if (const std::optional<DeviceFailure> failure = scan_.start(calibrationSource())) {
        if (failure->operation == Operation::ADC_SetCal)
            warn(QStringLiteral("Cal Error"), QStringLiteral("Calibration Error %1").arg(failure->status));
        else
            warnFailure(*failure);
        return;
    }
    lockControls(true);
}

void ScanWindow::stop() {
    scan_.stop();
    lockControls(false);
}

void ScanWindow::showScan() {
    const int rows = diffCheck()->isChecked() ? lastChannel(true) + 1 : kChannelCount;
    for (int i = 0; i < rows; ++i)
        showVolts(i, scan_.volts(i), 4, " V");
}

// The cycle has stopped already, so no scan runs while the box is up; the whole Stop runs first.
void ScanWindow::scanFailed(const DeviceFailure &failure) {
    stop();
    warnFailure(failure);
}

} // namespace voltview
