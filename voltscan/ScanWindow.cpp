#include "voltscan/ScanWindow.h"

namespace voltview {

ScanWindow::ScanWindow(std::int32_t deviceIndex, QWidget *parent)
    : MainWindow(deviceIndex, Traits{ProgramKind::PolledScan, "CalEdit", ChannelPanel::UpperRows::Collapse},
                 parent) {
    connect(&scan(), &Acquisition::scanData, this, &ScanWindow::showScan);
    connect(&run(), &Run::failed, this, &ScanWindow::scanFailed);
}

void ScanWindow::go() {
    const GoResult result = run().go(calibrationText());
    if (result.outcome == GoResult::Outcome::DeviceFailed)
        warnFailure(*result.failure);
    else
        showGo(result);
}

void ScanWindow::stop() {
    run().stop();
    lockControls(false);
}

void ScanWindow::showScan() {
    const int rows = lastChannel(run().differential()) + 1;
    for (int i = 0; i < rows; ++i)
        showVolts(i, scan().volts(i), 4, " V");
}

// The run has stopped already, so no scan comes while the box is up; the whole Stop runs first.
void ScanWindow::scanFailed(const RunEnd &end) {
    lockControls(false);
    warnFailure(*end.reason.failure);
}

} // namespace voltview
