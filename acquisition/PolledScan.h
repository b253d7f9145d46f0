// The polled scan: one scan of all channels as volts every 45 ms, on a precise timer.
#pragma once

#include "acquisition/Acquisition.h"

#include <QElapsedTimer>
#include <QTimer>

#include <array>

namespace voltview {

class PolledScan final : public Acquisition {
    Q_OBJECT

public:
    static constexpr int DefaultIntervalMs = 45;

    explicit PolledScan(DeviceSession &session, QObject *parent = nullptr);

    void setIntervalMs(int ms) { timer_.setInterval(ms); }

    // The first scan comes one interval after a successful start, not at once.
    std::optional<DeviceFailure> start(const std::optional<std::string> &calibrationSource) override;
    StreamEndResult stop() override;
    bool isRunning() const override { return timer_.isActive(); }
    double volts(int channel) const override { return latest_[channel]; }
    double scanRateHz() const override { return 1000.0 / timer_.interval(); }
    std::uint64_t scansAcquired() const override { return scanCount_; }
    SampleKind sampleKind() const override { return SampleKind::Volts; }
    ScanFanout<double> *voltScans() override { return &scans_; }

    const QTimer &timer() const { return timer_; }

    // One scan, as each timer tick runs it. A failed scan stops the timer before it says so (failed).
    void tick();

private:
    QTimer timer_;
    QElapsedTimer sinceStart_;
    std::array<double, kalvex::InputCount> latest_{};
    std::uint64_t scanCount_ = 0;
    ScanFanout<double> scans_;
};

} // namespace voltview
