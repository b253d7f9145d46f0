#include "acquisition/PolledScan.h"

namespace voltview {

PolledScan::PolledScan(DeviceSession &session, QObject *parent) : Acquisition(session, parent) {
    timer_.setInterval(DefaultIntervalMs);
    timer_.setTimerType(Qt::PreciseTimer); // a coarse timer runs 2% fast at this interval
    connect(&timer_, &QTimer::timeout, this, &PolledScan::tick);
}

std::optional<DeviceFailure> PolledScan::start(const std::optional<std::string> &calibrationSource) {
    if (std::optional<DeviceFailure> failure = session().configureAndCalibrate(calibrationSource))
        return failure;
    scanCount_ = 0;
    scans_.forgetDetached();
    sinceStart_.start();
    timer_.start();
    return std::nullopt;
}

StreamEndResult PolledScan::stop() {
    timer_.stop();
    return {};
}

void PolledScan::tick() {
    // A fresh buffer each time: nothing of an earlier scan can show through a library that fills less.
    std::array<double, kalvex::InputCount> scan{};
    const double seconds = static_cast<double>(sinceStart_.nsecsElapsed()) * 1e-9;
    if (const std::uint32_t status = session().scanVolts(scan.data())) {
        timer_.stop();
        emit failed(DeviceFailure{Operation::ADC_GetScanV, status});
        return;
    }
    latest_ = scan;
    scans_.beginScan(scanCount_, kalvex::InputCount);
    scans_.put(0, scan.data(), scan.size());
    scans_.endScan(scanCount_, seconds);
    ++scanCount_;
    emit scanData();
}

} // namespace voltview
