// voltstream's main window: the sample callback and scan ring, the two message methods, Go and Stop.
#pragma once

#include "MainFormBase.h"
#include "MessagePort.h"

#include <QPointer>

#include <array>
#include <atomic>
#include <cstdint>

class QLabel;

// The ring of latest volts per channel: slot i holds channel i. Each slot is one atomic 64-bit value, so
// the window never reads half of one sample and half of another.
extern std::array<std::atomic<double>, voltview::kChannelCount> ScanRing;
// The slot the next sample goes to; set by Go before a stream starts, then moved only by the callback.
extern std::atomic<std::int32_t> RingPos;
// Slots in use: 32 differential, 64 single-ended; changed only while no stream runs.
extern std::atomic<std::int32_t> RingSize;

// Called by the device library on its own thread, one call at a time.
extern "C" void StreamCallback(const std::uint16_t *buffer, std::uint32_t byteCount, std::uint32_t flags);

class TMainForm : public voltview::MainFormBase {
    Q_OBJECT

public:
    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

    QComboBox *const CalCombo;
    QLabel *ReportLabel;

    void GoButtonClick() override;
    void StopButtonClick() override;
    // Message methods, one call per posted message, in the order posted.
    virtual void ScanDataMessage();
    virtual void StreamEndMessage();

    // Messages the hand-off had to drop because the UI thread fell too far behind.
    std::uint64_t lostMessages() const;

protected:
    void afterRangeCodes() override;
    std::uint8_t configByte19() const override { return 0; }

private:
    MessagePort *port_;
    bool streaming_ = false; // between a successful Go and the end of Stop
    bool stopping_ = false;
};
