#include "acquisition/Stream.h"

#include "acquisition/MessagePort.h"
#include "core/Ranges.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

namespace voltview {

// Everything the library's thread touches. Slot i of the ring holds channel i: the position starts at 0
// with each stream and advances by one per sample, wrapping after the last channel scanned.
struct StreamTarget {
    // Each slot is one atomic 64-bit value, so a reader never sees half of one sample and half of another.
    std::array<std::atomic<double>, kalvex::InputCount> ring{};
    std::atomic<std::int32_t> position{0};
    // Set while no stream runs; atomics only so that a library that kept streaming after a failed end
    // cannot make this a data race.
    std::atomic<std::int32_t> size{kalvex::InputCount};
    std::array<std::atomic<std::uint8_t>, kalvex::RangeCodeCount> codes{};
    MessageQueue queue;
    std::atomic<std::uint64_t> scansDone{0};
    // Whole scans to their consumers, from the start of the next scan after each is attached.
    ScanFanout<std::uint16_t> scans;

    // The callback's own, set up by prepare() before the library can call back.
    std::uint64_t scanCount = 0; // the index of the next complete scan

    void prepare(const kalvex::ConfigBlock &config, std::uint64_t firstScan) {
        position.store(0, std::memory_order_relaxed);
        size.store(std::clamp(config.channels.last + 1, 1, kalvex::InputCount), std::memory_order_relaxed);
        for (std::size_t g = 0; g < codes.size(); ++g)
            codes[g].store(config.rangeCodes[g], std::memory_order_relaxed);
        scanCount = firstScan;
        scansDone.store(firstScan, std::memory_order_relaxed);
        scans.forgetDetached();
    }

    void deliver(const std::uint16_t *buffer, std::uint32_t byteCount, std::uint32_t flags) noexcept {
        if (byteCount != 0) {
            std::array<std::uint8_t, kalvex::RangeCodeCount> code;
            for (std::size_t g = 0; g < code.size(); ++g)
                code[g] = codes[g].load(std::memory_order_relaxed);
            const std::int32_t ringSize = size.load(std::memory_order_relaxed);
            const std::int32_t start = position.load(std::memory_order_relaxed);
            std::int32_t pos = start;
            const std::uint32_t samples = byteCount / 2; // an odd last byte is ignored
            for (std::uint32_t i = 0; i < samples; ++i) {
                ring[pos].store(countToVolts(buffer[i], code[kalvex::rangeCodeIndex(pos)]),
                                std::memory_order_relaxed);
                if (++pos >= ringSize)
                    pos = 0;
            }
            position.store(pos, std::memory_order_relaxed);
            if (scans.busy())
                handOver(buffer, samples, start, ringSize);
            scanCount += (static_cast<std::uint64_t>(start) + samples) / static_cast<std::uint64_t>(ringSize);
            scansDone.store(scanCount, std::memory_order_relaxed);
            queue.post(MessageQueue::ScanData);
        }
        if (flags & kalvex::StreamEndedFlag)
            queue.post(MessageQueue::StreamEnd);
    }

    // Hands the block's samples to the scans' consumers a scan at a time: a scan that began in an earlier
    // block goes on where it was, and one that begins here is offered to the queues attached now.
    void handOver(const std::uint16_t *buffer, std::uint32_t samples, std::int32_t pos,
                  std::int32_t ringSize) noexcept {
        std::uint64_t scan = scanCount;
        for (std::uint32_t i = 0; i < samples;) {
            if (pos == 0)
                scans.beginScan(scan, ringSize);
            const auto run = std::min<std::uint32_t>(samples - i, static_cast<std::uint32_t>(ringSize - pos));
            scans.put(pos, buffer + i, run);
            i += run;
            pos += static_cast<std::int32_t>(run);
            if (pos == ringSize) {
                scans.endScan(scan, 0.0);
                pos = 0;
                ++scan;
            }
        }
    }
};

namespace {
// The running stream's target: published before the library's start, cleared once an end has returned. The
// one process-wide state of the programs, and the device's interface forces it: the library calls the
// callback with no context to tell streams apart, so one stream at a time is served, and a second is refused.
std::atomic<StreamTarget *> activeTarget{nullptr};
} // namespace

Stream::Stream(DeviceSession &session, QObject *parent)
    : Acquisition(session, parent), target_(std::make_unique<StreamTarget>()),
      port_(std::make_unique<MessagePort>(target_->queue, [this](MessageQueue::Message m) { dispatch(m); })) {
}

Stream::~Stream() {
    if (mayRun_ && session().endStream().status == 0)
        endConfirmed();
    port_.reset();
    if (mayRun_) {
        // The library could not confirm the end, so it may still call back: what it reaches (the ring, the
        // hand-off, the recording queues) stays for the rest of the process, still published, and only its
        // hand-off has nobody listening.
        static_cast<void>(target_.release());
        return;
    }
    unpublish();
}

// No callback runs any more, nor will: it can reach nothing, and nothing it could reach needs keeping.
void Stream::endConfirmed() {
    mayRun_ = false;
    unpublish();
    target_->scans.forgetDetached();
}

void Stream::unpublish() {
    StreamTarget *mine = target_.get();
    activeTarget.compare_exchange_strong(mine, nullptr, std::memory_order_acq_rel);
}

ScanFanout<std::uint16_t> *Stream::countScans() {
    return &target_->scans;
}

std::uint64_t Stream::scansAcquired() const {
    return acquiredBefore_ + (nextScanIndex() - firstScan_);
}

std::uint64_t Stream::nextScanIndex() const {
    return target_->scansDone.load(std::memory_order_relaxed);
}

std::optional<DeviceFailure> Stream::start(const std::optional<std::string> &calibrationSource) {
    firstScan_ = 0;
    acquiredBefore_ = 0;
    return begin(calibrationSource);
}

std::optional<DeviceFailure> Stream::restart(const std::optional<std::string> &calibrationSource,
                                             std::uint64_t firstScan) {
    acquiredBefore_ = scansAcquired();
    firstScan_ = std::max(firstScan, nextScanIndex());
    // Until the start prepares the ring: a failed restart still counts what came before.
    target_->scansDone.store(firstScan_, std::memory_order_relaxed);
    return begin(calibrationSource);
}

std::optional<DeviceFailure> Stream::begin(const std::optional<std::string> &calibrationSource) {
    // The callback reaches one stream only: another stream's running is refused before the device is touched.
    if (StreamTarget *running = activeTarget.load(std::memory_order_acquire);
        running && running != target_.get())
        return DeviceFailure{Operation::ADC_BulkContinuousCallbackStart, kalvex::BusyStatus};
    // Never two streams, and never a ring prepared under a callback that may still run.
    if (mayRun_) {
        if (const StreamEndResult end = session().endStream(); end.status != 0)
            return DeviceFailure{Operation::ADC_BulkContinuousEnd, end.status};
        endConfirmed();
    }
    double stopped = 0.0;
    if (const std::uint32_t status = session().setCounterOutput(stopped))
        return DeviceFailure{Operation::CTR_StartOutputFreq, status};
    if (std::optional<DeviceFailure> failure = session().configureAndCalibrate(calibrationSource))
        return failure;
    // Ready before the library can call back.
    target_->prepare(session().config(), firstScan_);
    StreamTarget *none = nullptr;
    if (!activeTarget.compare_exchange_strong(none, target_.get(), std::memory_order_acq_rel) &&
        none != target_.get())
        return DeviceFailure{Operation::ADC_BulkContinuousCallbackStart, kalvex::BusyStatus};
    const StreamBuffers buffers =
        streamBuffers(pacingHz_, std::clamp(session().config().channels.last + 1, 1, kalvex::InputCount));
    if (const std::uint32_t status = session().startStream(StreamCallback, buffers)) {
        unpublish();
        return DeviceFailure{Operation::ADC_BulkContinuousCallbackStart, status};
    }
    mayRun_ = true;
    double hz = pacingHz_;
    if (const std::uint32_t status = session().setCounterOutput(hz)) {
        abandonStart();
        return DeviceFailure{Operation::CTR_StartOutputFreq, status};
    }
    scanRate_ = hz;
    return std::nullopt;
}

// Unpaced, the stream would say it acquires while no scan comes: end it, leave the counter stopped and
// forget what it handed over, so that nothing of it shows.
void Stream::abandonStart() {
    if (session().endStream().status == 0)
        endConfirmed();
    target_->queue.discard();
    double stopped = 0.0;
    session().setCounterOutput(stopped); // the failure being reported is the start's
}

StreamEndResult Stream::stop() {
    const StreamEndResult end = session().endStream();
    if (end.status == 0)
        endConfirmed();
    // After a confirmed end no callback runs any more: what waits now is all the stream handed over.
    port_->drain();
    return end;
}

double Stream::volts(int channel) const {
    return target_->ring[channel].load(std::memory_order_relaxed);
}

int Stream::ringPosition() const {
    return target_->position.load(std::memory_order_relaxed);
}

void Stream::setHandOffFrameMs(int ms) {
    port_->setFrameMs(ms);
}

std::uint64_t Stream::lostMessages() const {
    return target_->queue.lost();
}

void Stream::dispatch(int message) {
    if (message == MessageQueue::ScanData)
        emit scanData();
    else
        emit streamEnded();
}

} // namespace voltview

extern "C" void StreamCallback(const std::uint16_t *buffer, std::uint32_t byteCount, std::uint32_t flags) {
    if (voltview::StreamTarget *target = voltview::activeTarget.load(std::memory_order_acquire))
        target->deliver(buffer, byteCount, flags);
}
