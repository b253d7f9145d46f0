// voltscan's main window: the polled scan cycle (Go, the 45 ms tick, Stop).
#pragma once

#include "MainFormBase.h"

class QTimer;

class TMainForm : public voltview::MainFormBase {
    Q_OBJECT

public:
    explicit TMainForm(QWidget *parent = nullptr);

    QComboBox *const CalEdit;
    QTimer *ADPollTime;

    void GoButtonClick() override;
    void ADPollTimeTimer();
    void StopButtonClick() override;

protected:
    void afterCalibrationCheck() override;
    std::uint8_t configByte19() const override { return 14; }
};
