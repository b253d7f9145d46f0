// voltscan's main window: the polled scan cycle. Go starts the scan, each scan rewrites the rows, Stop (or a
// failed scan) ends it.
#pragma once

#include "acquisition/PolledScan.h"
#include "window/MainWindow.h"

namespace voltview {

class ScanWindow final : public MainWindow {
    Q_OBJECT

public:
    explicit ScanWindow(std::int32_t deviceIndex, QWidget *parent = nullptr);

    PolledScan &scan() { return *run().polledScan(); }

    void go() override;
    void stop() override;

private:
    void showScan();
    void scanFailed(const RunEnd &end);
};

} // namespace voltview
