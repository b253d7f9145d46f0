/*
 * Runs a polled voltage scan: Go sends the channel range and calibration to the device and starts
 * a timer, each tick reads one scan and rewrites the rows, and Stop ends the cycle. The tick calls
 * the Stop handler itself when a read fails. Go and Stop set the same controls to opposite states,
 * so a control added to one belongs in the other.
 */
#include "MainUnit.h"

#include "Kalvex.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <array>

using namespace voltview;

namespace {

constexpr int PollIntervalMs = 45;

void warn(QWidget *parent, const QString &caption, const QString &text) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

} // namespace

TMainForm::TMainForm(QWidget *parent)
    : MainFormBase("CalEdit", UpperRows::Collapse, parent), CalEdit(calibrationBox), ADPollTime(new QTimer(this)) {
    ADPollTime->setObjectName(QStringLiteral("ADPollTime"));
    ADPollTime->setInterval(PollIntervalMs);
    ADPollTime->setTimerType(Qt::PreciseTimer); // a coarse timer runs 2% fast at this interval
    connect(ADPollTime, &QTimer::timeout, this, &TMainForm::ADPollTimeTimer);
    FormCreate();
}

void TMainForm::afterCalibrationCheck() {
    double hz = 0.0;
    // A frequency of zero stops the counter output; the call takes a pointer, hence the variable.
    CTR_StartOutputFreq(DeviceIndex, 0, &hz);
}

void TMainForm::GoButtonClick() {
    const int last = lastChannel(DiffCheck->isChecked());
    ADCConfig[kChannelRangeLowIndex] = channelRangeLow(kFirstChannel, last);
    ADCConfig[kChannelRangeHighIndex] = channelRangeHigh(kFirstChannel, last);
    std::uint32_t size = kConfigBlockSize;
    ADC_SetConfig(DeviceIndex, ADCConfig.data(), &size);

    if (!CalEdit->isHidden()) {
        const QByteArray source = CalEdit->currentText().toLocal8Bit();
        // A nonzero status leaves before the timer starts and the controls lock, so another source
        // can be picked and Go pressed again.
        if (const std::uint32_t status = ADC_SetCal(DeviceIndex, source.constData())) {
            warn(this, QStringLiteral("Cal Error"), QStringLiteral("Calibration Error %1").arg(status));
            return;
        }
    }
    CalEdit->setEnabled(false);
    RangeCombo->setEnabled(false);
    GoButton->setEnabled(false);
    StopButton->setEnabled(true);
    // Locked while ticks run, because each tick takes its row count from this box and must match
    // the range sent above.
    DiffCheck->setEnabled(false);
    ADPollTime->start();
}

void TMainForm::ADPollTimeTimer() {
    std::array<double, kChannelCount> volts{};
    if (const std::uint32_t status = ADC_GetScanV(DeviceIndex, volts.data())) {
        // The cycle stops before the box opens, so no tick runs while it is up.
        StopButtonClick();
        warn(this, QStringLiteral("ADC_GetScanV Error"), QStringLiteral("Error %1 from ADC_GetScanV.").arg(status));
        return;
    }
    // Differential wiring gives 31 + 1 = 32 rows; rows 32 to 63 are not written then.
    const int rows = DiffCheck->isChecked() ? lastChannel(true) + 1 : kChannelCount;
    for (int i = 0; i < rows; ++i)
        writeRow(i, volts[i], 4, " V");
}

void TMainForm::StopButtonClick() {
    ADPollTime->stop();
    CalEdit->setEnabled(true);
    RangeCombo->setEnabled(true);
    GoButton->setEnabled(true);
    StopButton->setEnabled(false);
    DiffCheck->setEnabled(true);
}
