// An acquisition on a device session: the polled scan or the stream. Whatever drives it (a window, a run
// without one, a test) calls it on the thread that made it and hears of new values through its signals.
#pragma once

#include "device/DeviceSession.h"

#include <QObject>

#include <optional>
#include <string>

namespace voltview {

class Acquisition : public QObject {
    Q_OBJECT

public:
    explicit Acquisition(DeviceSession &session, QObject *parent = nullptr)
        : QObject(parent), session_(session) {}

    DeviceSession &session() const { return session_; }

    // Sends the session's configuration block, loads the calibration when a source is given, and starts
    // acquiring. On a failure the failing call and its status come back and nothing is left running.
    virtual std::optional<DeviceFailure> start(const std::optional<std::string> &calibrationSource) = 0;
    // Stops acquiring; every value acquired before is announced (scanData) before this returns.
    virtual StreamEndResult stop() = 0;
    virtual bool isRunning() const = 0;
    // The latest volts of channel 0..63.
    virtual double volts(int channel) const = 0;

signals:
    // New values: one per scan polled, one per block streamed.
    void scanData();
    // The device ended the stream by itself.
    void streamEnded();
    // Acquiring stopped because a call failed.
    void failed(voltview::DeviceFailure failure);

private:
    DeviceSession &session_;
};

} // namespace voltview
