// voltscan's main window: the polled scan cycle. Go sends the channel range and starts the scan, each scan
// rewrites the rows, Stop (or a failed scan) ends it.
#pragma once

#include "acquisition/PolledScan.h"
#include "window/MainWindow.h"

namespace voltview {

class ScanWindow final : public MainWindow {
    Q_OBJECT

public:
    explicit ScanWindow(DeviceSession &session, QWidget *parent = nullptr);

    PolledScan &scan() { return scan_; }
    const PolledScan &scan() const { return scan_; }

    void go() override;
    void stop() override;

protected:
    void shutDown(const std::string &reason) override;

private:
    void stopWith(const std::string &ending);
    void showScan();
    void scanFailed(const DeviceFailure &failure);

    PolledScan scan_;
    RunRecorder recorder_; // after the scan it records, so that it goes first
};

} // namespace voltview
