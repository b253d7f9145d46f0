// voltstream's main window: Go starts the paced stream, every block it hands over rewrites the rows (each
// message keeps the newest values; the rows show the last kept at each frame), the status label says how the
// stream goes and Stop ends it.
#pragma once

#include "acquisition/Stream.h"
#include "window/MainWindow.h"

#include <array>

class QLabel;

namespace voltview {

class StreamWindow final : public MainWindow {
    Q_OBJECT

public:
    explicit StreamWindow(std::int32_t deviceIndex, QWidget *parent = nullptr);

    Stream &stream() { return *run().stream(); }
    const Stream &stream() const { return *run().stream(); }
    QLabel *reportLabel() const { return reportLabel_; }

    void go() override;
    void stop() override;

private:
    void showScan();

    QLabel *reportLabel_;
    bool stopping_ = false;
    std::array<double, ChannelCount> scan_{}; // the newest values, as a message found them
};

} // namespace voltview
