#include "acquisition/PolledScan.h"

#include <algorithm>

namespace voltview {

PolledScan::PolledScan(DeviceSession &session, QObject *parent) : Acquisition(session, parent) {
    timer_.setInterval(DefaultIntervalMs);
    timer_.setTimerType(Qt::PreciseTimer); // a coarse timer runs 2% fast at this interval
    connect(&timer_, &QTimer::timeout, this, &PolledScan::tick);
}

std::optional<DeviceFailure> PolledScan::start(const std::optional<std::string> &calibrationSource) {
    if (std::optional<DeviceFailure> failure = session().configureAndCalibrate(calibrationSource))
        return failure;
    scans_ = 0;
    sinceStart_.start();
    timer_.start();
    return std::nullopt;
}

StreamEndResult PolledScan::stop() {
    timer_.stop();
    return {};
}

void PolledScan::setRecordQueues(std::shared_ptr<CountsQueue>, std::shared_ptr<VoltsQueue> volts) {
    record_ = std::move(volts);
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
    if (record_) {
        if (double *slot = record_->claim(scans_)) {
            std::copy_n(scan.begin(), std::min(record_->channels(), kalvex::InputCount), slot);
            record_->publish(scans_, seconds);
        }
    }
    ++scans_;
    emit scanData();
}

} // namespace voltview
