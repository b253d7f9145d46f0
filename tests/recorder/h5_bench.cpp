// What the HDF5 writer costs at the device's top stream rate: 30 s of 10,000 scans/s x 64 channels, handed
// over in 10 ms blocks and flushed once a second, for slowly varying signals with a few counts of noise and
// for the test pattern. Prints the writer's CPU seconds, its share of one core at that rate, the throughput,
// the file's size, and how long a flush takes (a process killed during one may leave its last second
// unreadable). Run by hand: h5_bench [folder]
#include "recorder/Hdf5Writer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace voltview;

namespace {

constexpr int Channels = 64;
constexpr double RateHz = 10000.0;
constexpr std::size_t BlockScans = 100;
constexpr std::size_t Scans = 30 * 10000;

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Each channel a slow sine of its own amplitude and period around mid-scale, plus up to +-3 counts of noise.
std::vector<std::uint16_t> signals() {
    std::vector<std::uint16_t> counts(Scans * Channels);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-3, 3);
    for (std::size_t scan = 0; scan < Scans; ++scan)
        for (int channel = 0; channel < Channels; ++channel) {
            const double phase = 2.0 * M_PI * static_cast<double>(scan) / (RateHz * (0.5 + channel));
            const double level = 32768.0 + (1000.0 + 300.0 * channel) * std::sin(phase);
            counts[scan * Channels + channel] =
                static_cast<std::uint16_t>(std::lround(level) + noise(random));
        }
    return counts;
}

std::vector<std::uint16_t> testPattern() {
    std::vector<std::uint16_t> counts(Scans * Channels);
    for (std::size_t scan = 0; scan < Scans; ++scan)
        for (int channel = 0; channel < Channels; ++channel)
            counts[scan * Channels + channel] = static_cast<std::uint16_t>((channel << 10) | (scan % 1024));
    return counts;
}

void run(const char *name, const std::vector<std::uint16_t> &counts, const std::string &path) {
    RecordingInfo info;
    info.program = "h5_bench";
    info.channels = Channels;
    info.scanRateHz = RateHz;
    info.voltsPerCount = 20.0 / 65536.0;
    info.lowVolts = -10.0;
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    auto writer = createHdf5Writer(path, info);
    std::vector<double> flushSeconds;
    for (std::size_t scan = 0; scan < Scans; scan += BlockScans) {
        writer->writeCounts(scan, counts.data() + scan * Channels, BlockScans);
        if ((scan + BlockScans) % static_cast<std::size_t>(RateHz) == 0) {
            const auto before = std::chrono::steady_clock::now();
            writer->flush();
            flushSeconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count());
        }
    }
    writer->finish({Scans, 0, "stop"});
    const double cpu = cpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    struct stat status {};
    stat(path.c_str(), &status);
    const double megabytes = static_cast<double>(Scans * Channels * sizeof(std::uint16_t)) / 1e6;
    std::sort(flushSeconds.begin(), flushSeconds.end());
    std::printf("%-8s CPU %.3f s for 30 s of data (%.2f%% of a core), %.0f MB/s of counts, file %.1f MB "
                "(%.0f%% of the counts), flush median %.0f us, longest %.0f us\n",
                name, cpu, 100.0 * cpu / 30.0, megabytes / wall, static_cast<double>(status.st_size) / 1e6,
                100.0 * static_cast<double>(status.st_size) / (megabytes * 1e6),
                1e6 * flushSeconds[flushSeconds.size() / 2], 1e6 * flushSeconds.back());
}

} // namespace

int main(int argc, char **argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    run("signals", signals(), folder + "/h5_bench_signals.h5");
    run("pattern", testPattern(), folder + "/h5_bench_pattern.h5");
    return 0;
}
