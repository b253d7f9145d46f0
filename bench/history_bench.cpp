// The chart's history: the memory of an hour of a stream at 10,000 scans/s and of a week of polling, both of
// 64 channels with the chart's budgets; the cost of appending a scan; and of the columns of a chart 1200
// pixels wide at spans from a second to the whole run.
#include "recorder/history/ScanHistory.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

using namespace voltview;

namespace {

constexpr int Channels = 64;
constexpr std::uint64_t StreamRate = 10000;
constexpr std::uint64_t StreamScans = 3600 * StreamRate;
// A scan every 45 ms for a week.
constexpr std::uint64_t PollScans = 7ull * 24 * 3600 * 1000 / 45;
constexpr std::size_t Width = 1200;
constexpr std::size_t Block = 100;

// Slowly moving waves, a different one per channel, with a spike now and then.
template <class Sample> Sample wave(std::uint64_t index, int channel) {
    const double phase = static_cast<double>(index % 100000) * (channel + 1) * 6.283185307179586 / 100000.0;
    const double v = std::sin(phase) + (index % 9973 == 0 ? 0.9 : 0.0);
    if constexpr (std::is_floating_point_v<Sample>)
        return v;
    else
        return static_cast<Sample>(32768.0 + 30000.0 * v);
}

// A period of the waves, repeated as the run goes on.
template <class Sample> const std::vector<Sample> &pattern() {
    static const std::vector<Sample> samples = [] {
        std::vector<Sample> s(100000 * Channels);
        for (std::uint64_t i = 0; i < 100000; ++i)
            for (int c = 0; c < Channels; ++c)
                s[i * Channels + static_cast<std::size_t>(c)] = wave<Sample>(i, c);
        return s;
    }();
    return samples;
}

template <class Sample>
void appendRun(ScanHistory<Sample> &history, std::uint64_t first, std::uint64_t count) {
    const std::vector<Sample> &samples = pattern<Sample>();
    std::vector<std::uint64_t> indices(Block);
    for (std::uint64_t done = 0; done < count; done += Block) {
        for (std::size_t i = 0; i < Block; ++i)
            indices[i] = first + done + i;
        history.append(samples.data() + (done % 100000) * Channels, indices.data(), Block);
    }
}

ScanHistory<std::uint16_t> &streamHour() {
    static ScanHistory<std::uint16_t> history = [] {
        ScanHistory<std::uint16_t> h(Channels);
        appendRun(h, 0, StreamScans);
        return h;
    }();
    return history;
}

ScanHistory<double> &pollWeek() {
    static ScanHistory<double> history = [] {
        ScanHistory<double> h(Channels, {std::size_t{16} << 20, std::size_t{24} << 20});
        appendRun(h, 0, PollScans / Block * Block);
        return h;
    }();
    return history;
}

template <class Sample> void appendCost(benchmark::State &state) {
    const typename ScanHistory<Sample>::Budget budget =
        std::is_floating_point_v<Sample>
            ? typename ScanHistory<Sample>::Budget{std::size_t{16} << 20, std::size_t{24} << 20}
            : typename ScanHistory<Sample>::Budget{};
    ScanHistory<Sample> history(Channels, budget);
    // Past the point where the whole scans' ring and level 1 have filled and wrap.
    appendRun(history, 0, 2000000);
    const std::vector<Sample> &samples = pattern<Sample>();
    std::vector<std::uint64_t> indices(Block);
    std::uint64_t next = 2000000;
    for (auto _ : state) {
        for (std::size_t i = 0; i < Block; ++i)
            indices[i] = next + i;
        history.append(samples.data() + (next % 100000) * Channels, indices.data(), Block);
        next += Block;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Block));
    // Seconds per scan, which the report prints with an SI prefix.
    state.counters["per scan"] =
        benchmark::Counter(static_cast<double>(state.iterations() * Block),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A chart 1200 columns wide showing the newest `span` scans (or all of the run when 0).
template <class Sample> void columnsCost(benchmark::State &state, ScanHistory<Sample> &(*history)()) {
    const ScanHistory<Sample> &h = history();
    const auto span = static_cast<std::uint64_t>(state.range(0));
    const std::uint64_t from = span == 0 || span > h.endIndex() ? h.beginIndex() : h.endIndex() - span;
    const std::uint64_t wanted = (h.endIndex() - from + Width - 1) / Width;
    const std::uint64_t width = h.viewColumnScans(wanted, from);
    std::vector<SampleExtent<Sample>> out(Channels * Width);
    for (auto _ : state) {
        h.columns(width, from / width, Width, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["scans/column"] = static_cast<double>(width);
    state.counters["finest"] = static_cast<double>(h.finestBucket(from / width * width));
}

void streamColumns(benchmark::State &state) {
    columnsCost(state, streamHour);
}
void pollColumns(benchmark::State &state) {
    columnsCost(state, pollWeek);
}

double mebibytes(std::size_t bytes) {
    return static_cast<double>(bytes) / (1 << 20);
}

} // namespace

BENCHMARK(appendCost<std::uint16_t>)->Name("append/stream counts x64")->Unit(benchmark::kNanosecond);
BENCHMARK(appendCost<double>)->Name("append/polled volts x64")->Unit(benchmark::kNanosecond);
// Spans in scans at 10,000 scans/s: 1 s, 10 s, 1 min, 10 min, 1 h, all.
BENCHMARK(streamColumns)
    ->Name("columns/stream 1h x64 x1200")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(600000)
    ->Arg(6000000)
    ->Arg(36000000)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);
// Polled every 45 ms: 1 min, 1 h, 1 day, all (a week).
BENCHMARK(pollColumns)
    ->Name("columns/poll week x64 x1200")
    ->Arg(1333)
    ->Arg(80000)
    ->Arg(1920000)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf(
        "memory, 1 h of a stream at 10,000 scans/s x 64 (%llu scans), budget {96 MiB, 24 MiB}: %.1f MiB\n",
        static_cast<unsigned long long>(streamHour().endIndex()), mebibytes(streamHour().bytes()));
    std::printf(
        "memory, a week of polling every 45 ms x 64 (%llu scans), budget {16 MiB, 24 MiB}: %.1f MiB\n",
        static_cast<unsigned long long>(pollWeek().endIndex()), mebibytes(pollWeek().bytes()));
    std::fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
