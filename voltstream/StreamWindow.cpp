#include "voltstream/StreamWindow.h"

#include <QCoreApplication>
#include <QLabel>

namespace voltview {

StreamWindow::StreamWindow(std::int32_t deviceIndex, QWidget *parent)
    : MainWindow(deviceIndex, Traits{ProgramKind::Stream, "CalCombo", ChannelPanel::UpperRows::Hide}, parent),
      reportLabel_(new QLabel(controlPanel())) {
    reportLabel_->setObjectName(QStringLiteral("ReportLabel"));
    reportLabel_->setGeometry(8, 168, 113, 89);
    reportLabel_->setAlignment(Qt::AlignCenter);
    reportLabel_->setWordWrap(true);
    reportLabel_->setAccessibleDescription(QStringLiteral("Status")); // its name is the status text itself
    connect(&stream(), &Acquisition::scanData, this, &StreamWindow::showScan);
    connect(&run(), &Run::streamEndedByDevice, this,
            [this] { reportLabel_->setText(QStringLiteral("Stream ended...")); });
}

void StreamWindow::showScan() {
    for (int i = 0; i < ChannelCount; ++i)
        scan_[static_cast<std::size_t>(i)] = stream().volts(i);
    keepVolts(scan_, 3, "");
}

void StreamWindow::go() {
    const GoResult result = run().go(calibrationText());
    if (result.outcome == GoResult::Outcome::DeviceFailed) {
        const DeviceFailure &failure = *result.failure;
        reportLabel_->setText(QString::fromStdString(failureText(ProgramKind::Stream, failure)));
        // The label alone tells of a calibration or a start that failed; any other failure gets its box too.
        if (failure.operation != Operation::ADC_SetCal &&
            failure.operation != Operation::ADC_BulkContinuousCallbackStart)
            warnFailure(failure);
        return;
    }
    if (result.outcome != GoResult::Outcome::RecordingRefused)
        reportLabel_->setText(QStringLiteral("Acquiring..."));
    showGo(result);
}

void StreamWindow::stop() {
    // A second click that was already queued would otherwise run Stop again inside the drain below.
    if (stopping_)
        return;
    stopping_ = true;
    const RunEnd end = run().stop();
    QCoreApplication::processEvents();
    reportLabel_->setText(QString::fromStdString(stopText(end.end)));
    lockControls(false);
    stopping_ = false;
}

} // namespace voltview
