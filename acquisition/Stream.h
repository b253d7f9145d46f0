// The stream: the device library calls StreamCallback on a thread of its own with blocks of raw counts;
// the callback converts each sample to volts into a ring that holds the latest value of every channel and
// hands a message over to the thread that drives the stream, which then announces it (scanData,
// streamEnded), one announcement per message, in order.
#pragma once

#include "acquisition/Acquisition.h"

#include <cstdint>
#include <memory>

// Called by the device library on its own thread, one call at a time. The library passes no context, so
// the callback finds the running stream through one pointer; with no stream running it does nothing.
extern "C" void StreamCallback(const std::uint16_t *buffer, std::uint32_t byteCount, std::uint32_t flags);

namespace voltview {

class MessagePort;
struct StreamTarget;

class Stream final : public Acquisition {
    Q_OBJECT

public:
    static constexpr double DefaultPacingHz = DeviceSession::DefaultStreamRateHz;

    explicit Stream(DeviceSession &session, QObject *parent = nullptr);
    // Ends a stream that may still run before anything the callback reaches goes.
    ~Stream() override;

    // The scan rate to ask the device for at the next start.
    void setPacingHz(double hz) { pacingHz_ = hz; }
    double pacingHz() const { return pacingHz_; }

    // Stops the counter output (an earlier stream leaves it running), sends the configuration, loads the
    // calibration, starts the ring over at slot 0 (keeping its values), starts the stream and then the
    // counter output that paces it. A stream whose end the library did not confirm is ended first.
    std::optional<DeviceFailure> start(const std::optional<std::string> &calibrationSource) override;
    // After the device ended the stream and stop() confirmed it: starts as start() does, but the first scan
    // gets index `firstScan`, so that a scan's time (index over the rate) stays true across the gap, and
    // scansAcquired() goes on counting.
    std::optional<DeviceFailure> restart(const std::optional<std::string> &calibrationSource,
                                         std::uint64_t firstScan);
    // Ends the stream and announces everything it handed over. Leaves the counter output running.
    StreamEndResult stop() override;
    // From a successful start until an end that the library confirmed.
    bool isRunning() const override { return mayRun_; }
    double volts(int channel) const override;
    // The pacing frequency the device set at the last start; 0 before.
    double scanRateHz() const override { return scanRate_; }
    // Scans acquired since start(), those of any restart included.
    std::uint64_t scansAcquired() const override;
    // The index of the next whole scan: scansAcquired() and the gaps restarts left.
    std::uint64_t nextScanIndex() const;
    SampleKind sampleKind() const override { return SampleKind::Counts; }
    // Consumers attached while the stream runs take the scans from the next one the library begins.
    ScanFanout<std::uint16_t> *countScans() override;

    // The slot the next sample goes to.
    int ringPosition() const;
    // How long the hand-off stays awake after a wake (MessagePort::setFrameMs); 0 makes each post wake it, so
    // that one pass of the events delivers it (a test's setting).
    void setHandOffFrameMs(int ms);
    // Messages the hand-off had to drop because the driving thread fell too far behind.
    std::uint64_t lostMessages() const;

private:
    std::optional<DeviceFailure> begin(const std::optional<std::string> &calibrationSource);
    void dispatch(int message);
    void abandonStart();
    void endConfirmed();
    void unpublish();

    std::unique_ptr<StreamTarget> target_;
    std::unique_ptr<MessagePort> port_; // declared after target_: goes first, with its watch on the eventfd
    bool mayRun_ = false;
    double pacingHz_ = DefaultPacingHz;
    double scanRate_ = 0.0;
    std::uint64_t firstScan_ = 0;      // the index the stream began at
    std::uint64_t acquiredBefore_ = 0; // by the streams before it, since start()
};

} // namespace voltview
