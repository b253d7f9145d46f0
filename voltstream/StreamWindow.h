// voltstream's main window: Go starts the paced stream, every block it hands over rewrites the rows, the
// status label says how the stream goes and Stop ends it.
#pragma once

#include "acquisition/Stream.h"
#include "window/MainWindow.h"

class QLabel;

namespace voltview {

class StreamWindow final : public MainWindow {
    Q_OBJECT

public:
    explicit StreamWindow(DeviceSession &session, QWidget *parent = nullptr);

    Stream &stream() { return stream_; }
    const Stream &stream() const { return stream_; }
    QLabel *reportLabel() const { return reportLabel_; }

    void go() override;
    void stop() override;

protected:
    // Ends a stream that may run and stops the counter that paces it: nothing is left running.
    void shutDown(const std::string &reason) override;

private:
    void showScan();
    void showStreamEnded();

    QLabel *reportLabel_;
    Stream stream_;
    RunRecorder recorder_; // after the stream it records, so that it goes first
    bool stopping_ = false;
    bool streamEnded_ = false; // the device ended this run's stream by itself
    bool paced_ = false;       // a Go started the counter, and no later call stopped it
};

} // namespace voltview
