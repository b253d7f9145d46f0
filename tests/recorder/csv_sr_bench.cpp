// 30 s of a 10,000 scans/s stream of 64 channels written as fast as the writers take it, to CSV and to a
// sigrok session: CPU seconds, wall seconds and the scans per second sustained, with finish() apart.
// Usage: csv_sr_bench [FOLDER] (default: the current folder; the files are removed afterwards).
#include "recorder/CsvWriter.h"
#include "recorder/SigrokWriter.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

using namespace voltview;

namespace {

constexpr int Channels = 64;
constexpr double Rate = 10000.0;
// 300,000 scans. Block divides both this and the 10,000 scans of one second, so no call is short
// or runs past the end of the noise.
constexpr std::uint64_t Scans = 30 * 10000;
constexpr std::size_t Block = 100; // 10 ms of the stream in each call, flushed every second

// Counts the CPU time of all the process's threads, so work a writer hands to another thread would
// be included.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The clock's starting point is arbitrary, so only differences between two readings mean anything.
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Times {
    double cpu = 0.0;
    double wall = 0.0;
};

// Writes the whole stream to path, prints one line of results and removes the file. The buffer
// second must hold Rate x Channels counts, scan after scan, since it is replayed for every second.
void run(const char *label, Format format, SampleKind kind, const std::string &path,
         const std::vector<std::uint16_t> &second) {
    RecordingInfo info;
    info.program = "csv_sr_bench";
    info.lowVolts = -10.0;
    info.voltsPerCount = 20.0 / 65536;
    // The top count, 65535, lies one step of about 0.000305 V below +10 V, at about 9.9997 V.
    info.highVolts = 65535 * info.voltsPerCount + info.lowVolts;
    info.channels = Channels;
    info.kind = kind;
    info.scanRateHz = Rate;
    std::vector<double> volts(Channels);

    Times writing, finishing;
    // The clocks start before the writer is created, so opening the file counts as writing.
    double cpu = cpuSeconds(), wall = wallSeconds();
    auto writer = createWriter(format, path, info, true);
    const std::uint64_t scansPerSecond = static_cast<std::uint64_t>(Rate);
    for (std::uint64_t scan = 0; scan < Scans; scan += Block) {
        // Scan 10,100 wraps to scan 100 of the noise, which is 6,400 counts into the buffer.
        const std::uint16_t *counts = second.data() + (scan % scansPerSecond) * Channels;
        if (kind == SampleKind::Counts) {
            writer->writeCounts(scan, counts, Block);
        } else {
            // Volts go one scan a call, and the conversion from counts is inside the timed part,
            // so this figure covers more than the writer's own work.
            for (std::size_t i = 0; i < Block; ++i) {
                for (int k = 0; k < Channels; ++k)
                    volts[static_cast<std::size_t>(k)] =
                        counts[i * Channels + static_cast<std::size_t>(k)] * info.voltsPerCount +
                        info.lowVolts;
                writer->writeVolts(scan + i, static_cast<double>(scan + i) / Rate, volts.data());
            }
        }
        // First true at scan 9,900, whose block completes the first second; the run flushes 30
        // times.
        if ((scan + Block) % scansPerSecond == 0)
            writer->flush();
    }
    writing = {cpuSeconds() - cpu, wallSeconds() - wall};
    cpu = cpuSeconds();
    wall = wallSeconds();
    writer->finish({Scans, 0, "stop"});
    finishing = {cpuSeconds() - cpu, wallSeconds() - wall};

    std::FILE *file = std::fopen(path.c_str(), "rb");
    // Stays 0 if the file can't be opened, and the line then shows 0.0 MB.
    long bytes = 0;
    if (file && std::fseek(file, 0, SEEK_END) == 0)
        bytes = std::ftell(file);
    if (file)
        std::fclose(file);
    std::remove(path.c_str());
    const double totalWall = writing.wall + finishing.wall;
    // A total of 3 s, for example, would print as 100,000 scans/s and 10.0 x real time.
    std::printf("%-12s %7.2f s CPU writing + %5.2f s finish, %6.2f s wall in all: %9.0f scans/s, "
                "%5.1f x real time, %6.1f MB\n",
                label, writing.cpu, finishing.cpu, totalWall, static_cast<double>(Scans) / totalWall,
                30.0 / totalWall, static_cast<double>(bytes) / 1e6);
}

} // namespace

int main(int argc, char **argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    // One second of noise over the whole range, so that every count text length turns up.
    std::vector<std::uint16_t> second(static_cast<std::size_t>(Rate) * Channels);
    // The fixed seed gives the same noise on every run, so results can be compared.
    std::uint32_t state = 12345;
    for (auto &count : second) {
        state = state * 1664525u + 1013904223u;
        // The upper half is taken because the low bits of such a generator repeat after short
        // periods.
        count = static_cast<std::uint16_t>(state >> 16);
    }
    std::printf("30 s of %.0f scans/s x %d channels (%llu scans), %zu scans a call, flushed every second\n",
                Rate, Channels, static_cast<unsigned long long>(Scans), Block);
    run("csv counts", Format::Csv, SampleKind::Counts, folder + "/csv_sr_bench.csv", second);
    run("csv volts", Format::Csv, SampleKind::Volts, folder + "/csv_sr_bench_volts.csv", second);
    run("sr counts", Format::SigrokSession, SampleKind::Counts, folder + "/csv_sr_bench.sr", second);
}
