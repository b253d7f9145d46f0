#include "voltstream/StreamWindow.h"

#include <QCoreApplication>
#include <QLabel>

namespace voltview {

StreamWindow::StreamWindow(DeviceSession &session, QWidget *parent)
    : MainWindow(session,
                 Traits{"voltstream", "CalCombo", ChannelPanel::UpperRows::Hide, 0,
                        /*stopsCounterAtStartUp=*/false,
                        /*channelRangeAtRangeChange=*/true},
                 parent),
      reportLabel_(new QLabel(controlPanel())), stream_(session),
      recorder_(stream_, [this] { return describeRun(); }) {
    reportLabel_->setObjectName(QStringLiteral("ReportLabel"));
    reportLabel_->setGeometry(8, 168, 113, 89);
    reportLabel_->setAlignment(Qt::AlignCenter);
    reportLabel_->setWordWrap(true);
    reportLabel_->setAccessibleDescription(QStringLiteral("Status")); // its name is the status text itself
    connect(&stream_, &Acquisition::scanData, this, &StreamWindow::showScan);
    connect(&stream_, &Acquisition::streamEnded, this, &StreamWindow::showStreamEnded);
    enableRecording(recorder_);
}

void StreamWindow::showScan() {
    for (int i = 0; i < kChannelCount; ++i)
        showVolts(i, stream_.volts(i), 3, "");
}

void StreamWindow::showStreamEnded() {
    streamEnded_ = true;
    reportLabel_->setText(QStringLiteral("Stream ended..."));
}

void StreamWindow::go() {
    if (!prepareRecording())
        return;
    streamEnded_ = false;
    reportLabel_->setText(QStringLiteral("Acquiring..."));
    if (const std::optional<DeviceFailure> failure = stream_.start(calibrationSource())) {
        abandonRecording();
        switch (failure->operation) {
        case Operation::ADC_SetCal:
            reportLabel_->setText(QStringLiteral("Calibration Error %1").arg(failure->status));
            break;
        case Operation::ADC_BulkContinuousCallbackStart:
            reportLabel_->setText(QStringLiteral("Error %1 starting acquisition.").arg(failure->status));
            break;
        default:
            reportLabel_->setText(QStringLiteral("Error %1 from %2.")
                                      .arg(failure->status)
                                      .arg(QString::fromLatin1(operationName(failure->operation))));
            warnFailure(*failure);
            break;
        }
        return;
    }
    paced_ = true;
    lockControls(true);
    if (const std::optional<QString> refusal = beginRecording()) {
        stop();
        warnRecording(*refusal);
    }
}

void StreamWindow::shutDown(const std::string &reason) {
    if (stream_.isRunning()) {
        stream_.stop();
        endRecording(reason);
    }
    if (paced_) {
        double stopped = 0.0;
        if (session().setCounterOutput(stopped) == 0)
            paced_ = false;
    }
}

void StreamWindow::stop() {
    // A second click that was already queued would otherwise run Stop again inside the drain below.
    if (stopping_)
        return;
    stopping_ = true;
    const StreamEndResult end = stream_.stop();
    QCoreApplication::processEvents();
    if (end.status != 0)
        reportLabel_->setText(QStringLiteral("Error %1 ending acquisition.").arg(end.status));
    else if (end.ioStatus != 0)
        reportLabel_->setText(QStringLiteral("Acquisition ended with I/O error %1.").arg(end.ioStatus));
    else
        reportLabel_->setText(QStringLiteral("Acquisition complete."));
    // The end has returned: whatever the stream delivered is in the recording's queue.
    std::string ending = "stop";
    if (streamEnded_)
        ending = "the device ended the stream, I/O status " + std::to_string(end.ioStatus);
    else if (end.status != 0)
        ending = "stop; ending the stream returned status " + std::to_string(end.status);
    else if (end.ioStatus != 0)
        ending = "stop; I/O status " + std::to_string(end.ioStatus);
    endRecording(ending);
    lockControls(false);
    stopping_ = false;
}

} // namespace voltview
