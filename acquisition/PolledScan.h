// The polled scan: one scan of all channels as volts every 45 ms, on a precise timer.
#pragma once

#include "acquisition/Acquisition.h"

#include <QTimer>

#include <array>

namespace voltview {

class PolledScan final : public Acquisition {
    Q_OBJECT

public:
    static constexpr int IntervalMs = 45;

    explicit PolledScan(DeviceSession &session, QObject *parent = nullptr);

    // The first scan comes one interval after a successful start, not at once.
    std::optional<DeviceFailure> start(const std::optional<std::string> &calibrationSource) override;
    StreamEndResult stop() override;
    bool isRunning() const override { return timer_.isActive(); }
    double volts(int channel) const override { return latest_[channel]; }

    const QTimer &timer() const { return timer_; }

    // One scan, as each timer tick runs it. A failed scan stops the timer before it says so (failed).
    void tick();

private:
    QTimer timer_;
    std::array<double, kalvex::InputCount> latest_{};
};

} // namespace voltview
