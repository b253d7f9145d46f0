// An acquisition on a device session: the polled scan or the stream. Whatever drives it (a window, a run
// without one, a test) calls it on the thread that made it and hears of new values through its signals.
#pragma once

#include "acquisition/ScanFanout.h"
#include "core/ScanQueue.h"
#include "device/DeviceSession.h"

#include <QObject>

#include <memory>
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
    // Scans per second: the pacing frequency the device set at the last start (a stream), or how often the
    // timer asks (polled scans).
    virtual double scanRateHz() const = 0;
    // Complete scans since the last start.
    virtual std::uint64_t scansAcquired() const = 0;

    // What the scans hold: a stream's raw counts, or polled volts.
    virtual SampleKind sampleKind() const = 0;
    // Where whole scans go to their consumers, each scan with its index since the start: a stream's counts,
    // or polled volts; null for the kind this acquisition does not make.
    virtual ScanFanout<std::uint16_t> *countScans() { return nullptr; }
    virtual ScanFanout<double> *voltScans() { return nullptr; }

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
