#include "MainUnit.h"

#include "Kalvex.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

using namespace voltview;

std::array<std::atomic<double>, kChannelCount> ScanRing{};
std::atomic<std::int32_t> RingPos{0};
std::atomic<std::int32_t> RingSize{kChannelCount};

namespace {

constexpr std::uint32_t BufferSize = 1024;
constexpr std::uint32_t BufferCount = 64;
constexpr std::uint32_t StreamEndedFlag = 2;
constexpr double StreamHz = 1000.0;

// Where the callback posts. Set while a window exists; the window ends any stream before it goes.
std::atomic<MessagePort *> port{nullptr};

void post(MessagePort::Message message) {
    if (MessagePort *p = port.load(std::memory_order_acquire))
        p->post(message);
}

void counterOutput(double hz) { CTR_StartOutputFreq(DeviceIndex, 0, &hz); }

} // namespace

extern "C" void StreamCallback(const std::uint16_t *buffer, std::uint32_t byteCount, std::uint32_t flags) {
    if (byteCount != 0) {
        const std::uint32_t samples = byteCount / 2; // an odd last byte is ignored
        const std::int32_t size = RingSize.load(std::memory_order_relaxed);
        std::int32_t pos = RingPos.load(std::memory_order_relaxed);
        for (std::uint32_t i = 0; i < samples; ++i) {
            ScanRing[pos].store(countToVolts(buffer[i], ADCConfig[pos / 4]), std::memory_order_relaxed);
            if (++pos >= size)
                pos = 0;
        }
        RingPos.store(pos, std::memory_order_relaxed);
        post(MessagePort::ScanData);
    }
    if (flags & StreamEndedFlag)
        post(MessagePort::StreamEnd);
}

TMainForm::TMainForm(QWidget *parent)
    : MainFormBase("CalCombo", UpperRows::Hide, parent), CalCombo(calibrationBox),
      ReportLabel(new QLabel(ControlPanel)), port_(new MessagePort([this](MessagePort::Message m) {
          if (m == MessagePort::ScanData)
              ScanDataMessage();
          else
              StreamEndMessage();
      }, this)) {
    ReportLabel->setObjectName(QStringLiteral("ReportLabel"));
    ReportLabel->setGeometry(8, 168, 113, 89);
    ReportLabel->setAlignment(Qt::AlignCenter);
    ReportLabel->setWordWrap(true);
    ReportLabel->setAccessibleDescription(QStringLiteral("Status")); // its name is the status text itself
    port.store(port_, std::memory_order_release);
    FormCreate();
}

TMainForm::~TMainForm() {
    // Closing the window while a stream runs: end the stream first, so that no callback can post to a port
    // or write rows that are about to go.
    if (streaming_) {
        std::uint32_t io = 0;
        ADC_BulkContinuousEnd(DeviceIndex, &io);
    }
    MessagePort *mine = port_;
    port.compare_exchange_strong(mine, nullptr, std::memory_order_acq_rel); // only if it is still ours
}

std::uint64_t TMainForm::lostMessages() const { return port_->lost(); }

void TMainForm::afterRangeCodes() {
    const bool differential = DiffCheck->isChecked();
    RingSize.store(lastChannel(differential) + 1, std::memory_order_relaxed);
    ADCConfig[kChannelRangeLowIndex] = channelRangeLow(kFirstChannel, lastChannel(differential));
    ADCConfig[kChannelRangeHighIndex] = channelRangeHigh(kFirstChannel, lastChannel(differential));
}

void TMainForm::ScanDataMessage() {
    for (int i = 0; i < kChannelCount; ++i)
        writeRow(i, ScanRing[i].load(std::memory_order_relaxed), 3, "");
}

void TMainForm::StreamEndMessage() { ReportLabel->setText(QStringLiteral("Stream ended...")); }

void TMainForm::GoButtonClick() {
    ReportLabel->setText(QStringLiteral("Acquiring..."));
    counterOutput(0.0); // also stops the output an earlier stream left running
    std::uint32_t size = kConfigBlockSize;
    ADC_SetConfig(DeviceIndex, ADCConfig.data(), &size);
    if (!CalCombo->isHidden()) {
        const QByteArray source = CalCombo->currentText().toLocal8Bit();
        if (const std::uint32_t status = ADC_SetCal(DeviceIndex, source.constData())) {
            ReportLabel->setText(QStringLiteral("Calibration Error %1").arg(status));
            return;
        }
    }
    // The ring keeps what an earlier stream left in it; the position starts over.
    RingPos.store(0, std::memory_order_relaxed);
    if (const std::uint32_t status =
            ADC_BulkContinuousCallbackStart(DeviceIndex, BufferSize, BufferCount, 0, StreamCallback)) {
        ReportLabel->setText(QStringLiteral("Error %1 starting acquisition.").arg(status));
        return;
    }
    streaming_ = true;
    counterOutput(StreamHz);
    CalCombo->setEnabled(false);
    RangeCombo->setEnabled(false);
    GoButton->setEnabled(false);
    StopButton->setEnabled(true);
    DiffCheck->setEnabled(false);
}

void TMainForm::StopButtonClick() {
    // A second click that was already queued would otherwise run Stop again inside the drain below.
    if (stopping_)
        return;
    stopping_ = true;
    std::uint32_t ioStatus = 0;
    const std::uint32_t status = ADC_BulkContinuousEnd(DeviceIndex, &ioStatus);
    streaming_ = false;
    // No callback runs any more: what waits now is all the stream posted.
    port_->drain();
    QCoreApplication::processEvents();
    if (status != 0)
        ReportLabel->setText(QStringLiteral("Error %1 ending acquisition.").arg(status));
    else if (ioStatus != 0)
        ReportLabel->setText(QStringLiteral("Acquisition ended with I/O error %1.").arg(ioStatus));
    else
        ReportLabel->setText(QStringLiteral("Acquisition complete."));
    GoButton->setEnabled(true);
    StopButton->setEnabled(false);
    RangeCombo->setEnabled(true);
    CalCombo->setEnabled(true);
    DiffCheck->setEnabled(true);
    stopping_ = false;
}
