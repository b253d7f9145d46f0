/*
 * Simulates one device that measures single scans on request or streams blocks of samples to a
 * callback from a thread of its own. A counter sets the stream's pace: its rate and the time
 * passed give the number of scans so far, and the thread delivers the blocks these complete.
 * mutex_ guards the setup, the counter and the stream's state, and the thread releases it while it
 * fills a block or runs the callback. Calibration, configuration and single scans answer Busy from
 * the start of a stream until streamEnd() has finished; the counter may change at any time.
 */
#include "simulator/Device.h"

#include "simulator/Status.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <pthread.h>
#include <system_error>

namespace kalvex_sim {

namespace {

CorrectionTable uncorrected() {
    CorrectionTable t{};
    for (int i = 0; i < InputCount; ++i)
        t[i] = inputError(i);
    return t;
}

} // namespace

Device::Device(DeviceSpec declared, std::shared_ptr<DeviceClock> clock)
    : spec_(std::move(declared)), clock_(std::move(clock)) {
    measurement_.effective = uncorrected();
    measurement_.signal = spec_.signal;
    measurement_.noiseCounts = spec_.noise;
}

Device::~Device() {
    // The thread works on this object's members, so it must be joined before they are destroyed.
    std::unique_lock lock(mutex_);
    stopStreamThread(lock);
}

namespace {
// Blocks that come faster than this are delivered several at a wake (see streamLoop): at most 125 wakes a
// second, however fast the stream.
constexpr double BatchSeconds = 0.008;

// The cast cuts off fractions of a tick. The extra microsecond keeps a wake from coming just
// before its scan is due, which would find no block and wait again.
DeviceClock::Duration seconds(double s) {
    return std::chrono::duration_cast<DeviceClock::Duration>(std::chrono::duration<double>(s)) +
           std::chrono::microseconds(1);
}
} // namespace

double Device::secondsSinceCreation(TimePoint t) const {
    return std::chrono::duration<double>(t - created_).count();
}

std::uint32_t Device::queryInfo(std::uint32_t *productId, std::uint32_t *nameSize, char *name,
                                std::uint32_t *reserved1, std::uint32_t *reserved2) const {
    if (const auto f = fault(Operation::QueryDeviceInfo))
        return f;
    if (name && !nameSize)
        return status::InvalidParameter;
    if (productId)
        *productId = spec_.productId;
    if (nameSize) {
        // nameSize brings the capacity and takes back the full length, without a terminator. For a
        // name of 21 bytes, a capacity of 10 gets the first 10, 21 gets all without a NUL, and 22
        // gets the NUL too; the answer is 21 each time.
        const std::size_t length = spec_.name.size();
        if (name) {
            const std::size_t capacity = *nameSize;
            std::memcpy(name, spec_.name.data(), std::min(length, capacity));
            if (length < capacity)
                name[length] = '\0';
        }
        *nameSize = static_cast<std::uint32_t>(length);
    }
    if (reserved1)
        *reserved1 = 0;
    if (reserved2)
        *reserved2 = 0;
    return status::Success;
}

std::uint32_t Device::queryCal() const {
    if (const auto f = fault(Operation::ADC_QueryCal))
        return f;
    return spec_.calibration ? status::Success : status::NotSupported;
}

std::uint32_t Device::setCal(const char *source) {
    if (const auto f = fault(Operation::ADC_SetCal))
        return f;
    if (!spec_.calibration)
        return status::NotSupported;
    if (!source)
        return status::InvalidParameter;
    const bool automatic = std::strcmp(source, ":AUTO:") == 0;
    const bool fromFile = !automatic && std::strcmp(source, ":NONE:") != 0;
    // The file is read before the device is locked: scans and a stream never wait on a file system.
    CorrectionTable correction;
    const std::uint32_t loaded = fromFile ? loadCalibrationFile(source, correction) : status::Success;
    std::lock_guard lock(mutex_);
    // Tested before the load's result, so during a stream the answer is Busy even for a bad file.
    if (stream_ != StreamState::Idle)
        return status::Busy;
    if (loaded != status::Success)
        return loaded;
    CorrectionTable effective = uncorrected();
    if (automatic) {
        // Identity stands for a perfect correction: the input errors cancel out.
        effective.fill(ChannelCorrection{});
    } else if (fromFile) {
        // Puts the file's correction after the input's error: (v * g + o) * G + O = v * gG + (oG +
        // O). With g 1.002, o 0.006, G 0.5 and O 0.1, the gain is 0.501 and the offset 0.103.
        for (int i = 0; i < InputCount; ++i)
            effective[i] = {effective[i].gain * correction[i].gain,
                            effective[i].offset * correction[i].gain + correction[i].offset};
    }
    measurement_.effective = effective;
    return status::Success;
}

std::uint32_t Device::setConfig(std::uint8_t *config, std::uint32_t *configSize) {
    if (const auto f = fault(Operation::ADC_SetConfig))
        return f;
    if (!config || !configSize)
        return status::InvalidParameter;
    std::lock_guard lock(mutex_);
    if (stream_ != StreamState::Idle)
        return status::Busy;
    // Judged before the needed size overwrites the caller's, which happens even when the call
    // fails.
    const bool tooShort = *configSize < ConfigBlockSize;
    *configSize = ConfigBlockSize;
    if (tooShort)
        return status::InvalidParameter;
    return decodeConfigBlock(config, measurement_.setup);
}

std::uint32_t Device::getScanV(double *volts) {
    if (const auto f = fault(Operation::ADC_GetScanV))
        return f;
    if (!volts)
        return status::InvalidParameter;
    std::lock_guard lock(mutex_);
    if (stream_ != StreamState::Idle)
        return status::Busy;
    // With a limit of 3, three scans succeed and the fourth fails. A failed scan is not counted,
    // so the later ones fail too.
    if (spec_.scanFailAfter && scans_ >= *spec_.scanFailAfter)
        return spec_.scanFailStatus;
    const ScanSetup &s = measurement_.setup;
    const double seconds = secondsSinceCreation(clock_->now());
    // Values are stored by channel number, not packed: channels 8 to 10 fill volts[8] to
    // volts[10], and the other elements stay as they were.
    for (int c = s.first; c <= s.last; ++c)
        volts[c] = countToVolts(measurement_.polledCount(c, seconds, scans_), s.range(c));
    ++scans_;
    return status::Success;
}

// Scans counted up to the last change, plus those since at the present rate: 500 before and 0.25 s
// at 1000 Hz give 750. The caller holds mutex_.
std::uint64_t Device::scansAtLocked(TimePoint now) const {
    if (!counterRunning_)
        return scansBefore_;
    const double elapsed = std::chrono::duration<double>(now - counterSince_).count();
    return scansBefore_ + static_cast<std::uint64_t>(std::max(0.0, elapsed * counterHz_));
}

void Device::setCounterLocked(bool running, double hz) {
    const auto now = clock_->now();
    // Must come before the new rate is set, or the time since the last change would be counted at
    // the new rate.
    scansBefore_ = scansAtLocked(now);
    counterSince_ = now;
    counterRunning_ = running;
    // A stop keeps the old rate, which the stream thread still reads for blocks completed before
    // it.
    if (running)
        counterHz_ = hz;
    wake_.notify_all();
}

std::uint32_t Device::startOutputFreq(std::int32_t counterIndex, double *hz) {
    if (const auto f = fault(Operation::CTR_StartOutputFreq))
        return f;
    if (counterIndex != 0 || !hz)
        return status::InvalidParameter;
    const double requested = *hz;
    std::lock_guard lock(mutex_);
    if (requested == 0.0) {
        setCounterLocked(false, 0.0);
        return status::Success;
    }
    // Written as a negation so that NaN is refused too.
    if (!(requested > 0.0) || requested > kalvex::HighestPacingHz)
        return status::InvalidParameter;
    // The clock is divided by a whole number, so the request is rounded to the nearest divisor and
    // the rate that results goes back through hz.
    const double divisor =
        std::max(kalvex::MinCounterDivisor, std::round(kalvex::CounterClockHz / requested));
    if (divisor > kalvex::MaxCounterDivisor)
        return status::InvalidParameter;
    *hz = kalvex::CounterClockHz / divisor;
    setCounterLocked(true, *hz);
    return status::Success;
}

std::uint32_t Device::streamStart(std::uint32_t bufferSize, std::uint32_t bufferCount,
                                  KalvexStreamCallback callback) {
    if (const auto f = fault(Operation::ADC_BulkContinuousCallbackStart))
        return f;
    if (!callback || bufferSize < 2 || bufferSize % 2 != 0 || bufferSize > MaxBufferSize ||
        bufferCount == 0 || bufferCount > MaxBufferCount)
        return status::InvalidParameter;
    std::unique_lock lock(mutex_);
    if (stream_ != StreamState::Idle)
        return status::Busy;
    try {
        std::vector<std::uint16_t> block(bufferSize / 2);
        StreamGenerator generator(measurement_, secondsSinceCreation(clock_->now()), ++streams_);
        // Scans are counted from here, so a counter that was already running brings no blocks from
        // before the stream.
        scansBefore_ = 0;
        counterSince_ = clock_->now();
        stopRequested_ = false;
        ioStatus_ = 0;
        // The new thread first waits for mutex_, held here until stream_ is Running. If creating
        // it throws, stream_ is still Idle.
        thread_ = std::thread(&Device::streamLoop, this, std::move(block), bufferCount, callback, generator);
    } catch (const std::bad_alloc &) {
        return status::NotFunctioning;
    } catch (const std::system_error &) {
        return status::NotFunctioning;
    }
    stream_ = StreamState::Running;
    return status::Success;
}

// Each pass delivers one block or waits, then looks again at the stop request and the counter.
// When the stream ends by itself the thread returns but stream_ stays Running, so streamEnd() is
// still needed before another start.
void Device::streamLoop(std::vector<std::uint16_t> block, std::uint32_t bufferCount,
                        KalvexStreamCallback callback, StreamGenerator generator) {
    // Named, so that a profile or /proc tells the library's thread from the program's.
    pthread_setname_np(pthread_self(), "kalvex stream");
    const std::uint64_t samplesPerBlock = block.size();
    const auto bytes = static_cast<std::uint32_t>(block.size() * 2);
    const auto channels = static_cast<std::uint64_t>(generator.channels());
    std::uint64_t delivered = 0;
    std::unique_lock lock(mutex_);
    while (!stopRequested_) {
        const auto now = clock_->now();
        // Only whole blocks count: 1000 scans of 4 channels in blocks of 512 samples make 7, with
        // the rest still filling the eighth.
        const std::uint64_t complete = scansAtLocked(now) * channels / samplesPerBlock;
        const std::uint64_t waiting = complete > delivered ? complete - delivered : 0;
        if (waiting > bufferCount) {
            // The device's buffers are full: it stops, as the hardware does, and says so.
            ioStatus_ = OverrunIoStatus;
            // Released so that the callback can call the device, for instance to stop the counter,
            // without a deadlock.
            lock.unlock();
            callback(block.data(), 0, kalvex::StreamEndedFlag);
            return;
        }
        if (waiting > 0) {
            const double rate = counterHz_;
            lock.unlock();
            generator.fill(block.data(), block.size(), rate);
            ++delivered;
            // The last block carries its data and the end flag in one call.
            const bool last = spec_.streamEndAfter && delivered == *spec_.streamEndAfter;
            callback(block.data(), bytes, last ? kalvex::StreamEndedFlag : 0);
            lock.lock();
            if (last) {
                ioStatus_ = spec_.streamIoStatus;
                return;
            }
            continue;
        }
        if (!counterRunning_) {
            clock_->wait(lock, wake_);
            continue;
        }
        // Sleep until the scan that completes the next block: a wake per block, and none for nothing.
        // Blocks that take less than BatchSeconds are gathered, as many as take that long (a wake costs
        // several times what a block does), but never more than a quarter of the buffers, so that a late
        // wake still finds room.
        const double blockScans = static_cast<double>(samplesPerBlock) / static_cast<double>(channels);
        // Fewer than 4 buffers give 0 in the whole-number division; raising it to 1 keeps the
        // bounds of clamp in order.
        const double mostPerWake = std::max(1.0, static_cast<double>(bufferCount / 4));
        // Less a hair, so that rounding cannot make blocks of exactly BatchSeconds two a wake.
        const double perWake = std::ceil(BatchSeconds * counterHz_ / blockScans - 1e-9);
        const auto batch = static_cast<std::uint64_t>(std::clamp(perWake, 1.0, mostPerWake));
        // Rounded up to a whole scan: 256 samples of 3 channels need 86 scans, as 85 give only
        // 255.
        const std::uint64_t needed = ((delivered + batch) * samplesPerBlock + channels - 1) / channels;
        // No block is waiting here, so needed lies above scansBefore_ and the unsigned subtraction
        // cannot wrap.
        const auto due = counterSince_ + seconds(static_cast<double>(needed - scansBefore_) / counterHz_);
        clock_->waitUntil(lock, wake_, std::min(due, now + std::chrono::seconds(1)));
    }
}

void Device::stopStreamThread(std::unique_lock<std::mutex> &lock) {
    if (!thread_.joinable())
        return;
    // Ending makes other calls answer Busy while the lock is open for the join. The lock must
    // open, as the thread needs it to see stopRequested_.
    stream_ = StreamState::Ending;
    stopRequested_ = true;
    wake_.notify_all();
    std::thread thread = std::move(thread_);
    lock.unlock();
    thread.join();
    lock.lock();
}

std::uint32_t Device::streamEnd(std::uint32_t *ioStatus) {
    if (!ioStatus)
        return status::InvalidParameter;
    std::unique_lock lock(mutex_);
    if (stream_ == StreamState::Idle)
        return status::InvalidParameter;
    // From within the callback the thread would have to join itself, so it is told Busy.
    if (stream_ == StreamState::Ending || std::this_thread::get_id() == thread_.get_id())
        return status::Busy;
    stopStreamThread(lock);
    // Set only after the join, so a new stream cannot start while the old thread runs.
    stream_ = StreamState::Idle;
    // A failing end still stops the stream: afterwards no callback runs, whatever the status says.
    if (const auto f = fault(Operation::ADC_BulkContinuousEnd))
        return f;
    *ioStatus = ioStatus_;
    return status::Success;
}

} // namespace kalvex_sim
