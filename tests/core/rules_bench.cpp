// Speed of the rules on the hot paths: the streaming conversion of every
// sample and the refresh of 64 bars and texts.

#include "core/Numbers.h"
#include "core/Ranges.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// The fixed seed gives the same 64 voltages in each run, so timings compare like with like. Codes
// 0 to 7 take turns over the channels, which mixes spans of 1, 2, 5 and 10 volts and both
// polarities.
std::array<double, 64> sampleVolts() {
    std::mt19937_64 random(7);
    std::uniform_int_distribution<int> count(0, 0xFFFF);
    std::array<double, 64> volts{};
    for (std::size_t i = 0; i < volts.size(); ++i) {
        volts[i] = voltview::countToVolts(static_cast<std::uint16_t>(count(random)),
                                          static_cast<std::uint8_t>(i % 8));
    }
    return volts;
}

void voltsTextFor64Channels(benchmark::State &state) {
    const auto volts = sampleVolts();
    const int decimals = static_cast<int>(state.range(0));
    std::array<std::string, 64> texts;
    for (auto &text : texts) {
        // Capacity is taken before timing starts, and clear() keeps it. The longest text these
        // samples give, such as "-10.0000", is 8 characters, so the loop measures formatting and
        // not allocation.
        text.reserve(32);
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < volts.size(); ++i) {
            texts[i].clear();
            voltview::appendVoltsText(texts[i], volts[i], decimals, ".");
        }
        // Without these two barriers the compiler could see that nothing reads the results and
        // drop the work being timed.
        benchmark::DoNotOptimize(texts.data());
        benchmark::ClobberMemory();
    }
    // One iteration counts as 64 items, so the reported rate is per channel text, not per refresh.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(volts.size()));
}
BENCHMARK(voltsTextFor64Channels)->Arg(3)->Arg(4);

void voltsToBarFor64Channels(benchmark::State &state) {
    const auto volts = sampleVolts();
    std::array<int, 64> positions{};
    for (auto _ : state) {
        for (std::size_t i = 0; i < volts.size(); ++i) {
            benchmark::DoNotOptimize(volts[i]);
            // Samples lie within ±10 V, so the bar positions already fit -10000 to 10000. The
            // clamp's cost is timed, but not a value that it has to change.
            positions[i] = voltview::clampToBar(voltview::voltsToBar(volts[i]), -10000, 10000);
        }
        benchmark::DoNotOptimize(positions.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(volts.size()));
}
BENCHMARK(voltsToBarFor64Channels);

void countToVoltsPerSample(benchmark::State &state) {
    // One block of interleaved samples, every channel on its own range code.
    constexpr std::size_t Samples = 64 * 1024;
    std::vector<std::uint16_t> counts(Samples);
    std::vector<std::uint8_t> codes(64);
    std::mt19937_64 random(11);
    for (auto &c : counts) {
        // The cast keeps the low 16 bits of each draw, so the whole range of counts occurs.
        c = static_cast<std::uint16_t>(random());
    }
    for (std::size_t i = 0; i < codes.size(); ++i) {
        codes[i] = static_cast<std::uint8_t>(i % 16);
    }
    std::vector<double> volts(Samples);
    for (auto _ : state) {
        for (std::size_t i = 0; i < Samples; ++i) {
            // Interleaving puts sample i on channel i % 64: sample 70 belongs to channel 6 and
            // uses code 6.
            volts[i] = voltview::countToVolts(counts[i], codes[i % 64]);
        }
        benchmark::DoNotOptimize(volts.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Samples));
}
BENCHMARK(countToVoltsPerSample);

// With one code for the whole block, the work that depends on the code can leave the inner loop.
// Set against countToVoltsPerSample, this shows what looking up a code per sample costs.
void countToVoltsOneCodePerBlock(benchmark::State &state) {
    constexpr std::size_t Samples = 64 * 1024;
    std::vector<std::uint16_t> counts(Samples);
    std::mt19937_64 random(13);
    for (auto &c : counts) {
        c = static_cast<std::uint16_t>(random());
    }
    std::vector<double> volts(Samples);
    const auto code = static_cast<std::uint8_t>(state.range(0));
    for (auto _ : state) {
        for (std::size_t i = 0; i < Samples; ++i) {
            volts[i] = voltview::countToVolts(counts[i], code);
        }
        benchmark::DoNotOptimize(volts.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Samples));
}
BENCHMARK(countToVoltsOneCodePerBlock)->Arg(1);

} // namespace

BENCHMARK_MAIN();
