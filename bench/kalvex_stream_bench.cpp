// The simulated library's highest sustained stream rate: 64 channels, the programs' 1024-byte blocks and
// 64-block buffer, a callback that only sums the samples. Rates double until the stream overruns or falls
// short; the last rate that held is reported with the CPU time the process spent per delivered sample.
#include "device/Kalvex.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

std::atomic<std::uint64_t> samples{0};
std::atomic<std::uint64_t> checksum{0};
std::atomic<int> ended{0};

void sumBlock(const std::uint16_t *buffer, std::uint32_t bytes, std::uint32_t flags) {
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < bytes / 2; ++i)
        sum += buffer[i];
    checksum.fetch_add(sum, std::memory_order_relaxed);
    samples.fetch_add(bytes / 2, std::memory_order_relaxed);
    if (flags & 2)
        ended.fetch_add(1, std::memory_order_relaxed);
}

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct Run {
    bool held;
    double samplesPerSecond;
    double cpuNsPerSample;
    std::uint32_t ioStatus;
};

// Streams for a warm-up, then measures the delivered samples and the process's CPU time over `seconds`.
Run stream(double scansPerSecond, double seconds) {
    samples = 0;
    ended = 0;
    double hz = 0.0;
    CTR_StartOutputFreq(OnlyDevice, 0, &hz);
    if (ADC_BulkContinuousCallbackStart(OnlyDevice, 1024, 64, 0, sumBlock) != 0) {
        std::fprintf(stderr, "the stream did not start\n");
        std::exit(1);
    }
    hz = scansPerSecond;
    CTR_StartOutputFreq(OnlyDevice, 0, &hz);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double cpu0 = cpuSeconds();
    const std::uint64_t samples0 = samples;
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = cpuSeconds() - cpu0;
    const double delivered = static_cast<double>(samples - samples0);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::uint32_t io = 0;
    const std::uint32_t status = ADC_BulkContinuousEnd(OnlyDevice, &io);
    // Blocks are delivered whole and in batches, so allow for a few milliseconds of them in flight.
    const double expected = hz * 64.0 * (elapsed - 0.01);
    const bool held = status == 0 && io == 0 && ended == 0 && delivered >= expected;
    return {held, delivered / elapsed, delivered > 0 ? cpu * 1e9 / delivered : 0.0, io};
}

} // namespace

int main() {
    std::uint32_t product = 0;
    if (QueryDeviceInfo(OnlyDevice, &product, nullptr, nullptr, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "no single device: unset KALVEX_SIM\n");
        return 1;
    }
    std::uint8_t config[21] = {0};
    config[17] = 5;
    config[18] = 0xF0;
    config[20] = 0x30;
    std::uint32_t size = 21;
    ADC_SetConfig(OnlyDevice, config, &size);

    std::printf("%14s %16s %14s %10s\n", "scans/s x 64", "samples/s", "CPU ns/sample", "result");
    Run best{false, 0.0, 0.0, 0};
    for (double scans = 1000.0; scans <= 5e6; scans *= 2.0) {
        // A shared machine can stall the stream thread for longer than the buffer lasts: try a rate
        // three times before calling it too fast.
        Run r{};
        for (int attempt = 0; attempt < 3 && !r.held; ++attempt)
            r = stream(scans, 2.0);
        std::printf("%14.0f %16.0f %14.2f %10s\n", scans, r.samplesPerSecond, r.cpuNsPerSample,
                    r.held ? "held" : "fell short");
        if (!r.held)
            break;
        best = r;
    }
    std::printf("highest sustained rate: %.0f samples/s, %.2f ns of CPU per sample\n", best.samplesPerSecond,
                best.cpuNsPerSample);
    return best.held ? 0 : 1;
}
