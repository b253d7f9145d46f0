// Converter noise: its size in every range, its independence from sample to sample, and where there is none.
#include "simulator/Noise.h"
#include "simulator/ScanSetup.h"
#include "simulator/Simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

using namespace kalvex_sim;

namespace {

// Bytes not assigned here stay 0 from the initialisation. The first channel is a parameter, so a
// test can scan a single channel by passing it twice.
std::array<std::uint8_t, 21> block(std::uint8_t code, int first, int last) {
    std::array<std::uint8_t, 21> b{};
    std::fill_n(b.begin(), kalvex::RangeCodeCount, code);
    b[kalvex::ChannelRangeLowByte] = kalvex::channelRangeLowByte({first, last});
    b[kalvex::ChannelRangeHighByte] = kalvex::channelRangeHighByte({first, last});
    return b;
}

// Calibrated, so that the constant inputs sit exactly on their documented values.
Measurement measurement(std::uint8_t code, int first, int last, double noise,
                        SignalKind signal = SignalKind::Waves) {
    // Built directly from a decoded block, without a Simulator or Device, so a stream can be
    // tested on its own.
    Measurement m;
    EXPECT_EQ(decodeConfigBlock(block(code, first, last).data(), m.setup), 0u);
    m.noiseCounts = noise;
    m.signal = signal;
    return m;
}

// Returns the samples interleaved by channel, scan after scan. The seed picks the noise, so equal
// arguments give equal samples.
std::vector<std::uint16_t> streamed(const Measurement &m, std::size_t samples, std::uint64_t seed = 1) {
    StreamGenerator g(m, 0.0, seed);
    std::vector<std::uint16_t> out(samples);
    // One generator serves every block and must keep its place between calls: 1000 samples of a
    // 64-channel stream are 15 scans and 40 channels, so the next block starts mid-scan. The last
    // block shrinks to what is left.
    for (std::size_t at = 0; at < samples; at += 1000) // in blocks, as the stream thread asks for them
        g.fill(out.data() + at, std::min<std::size_t>(1000, samples - at), 20000.0);
    return out;
}

// The rms is taken about 0 and not about the mean, so a constant offset raises it as well; callers
// pass errors or values with the mean removed when they check it.
struct Moments {
    double mean = 0.0;
    double rms = 0.0;  // about 0
    double lag1 = 0.0; // correlation of each value with the next
};

// Needs values that are not all equal, since a constant series makes lag1 0/0. The mean must be
// complete before the second loop, which measures deviations from it over neighbouring pairs.
Moments moments(const std::vector<double> &x) {
    Moments m;
    for (const double v : x) {
        m.mean += v;
        m.rms += v * v;
    }
    m.mean /= static_cast<double>(x.size());
    m.rms = std::sqrt(m.rms / static_cast<double>(x.size()));
    double products = 0.0;
    double squares = 0.0;
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
        products += (x[i] - m.mean) * (x[i + 1] - m.mean);
        squares += (x[i] - m.mean) * (x[i] - m.mean);
    }
    m.lag1 = products / squares;
    return m;
}

// Quantising adds a uniform error of 1/12 count squared to the noise's own.
double quantisedRms(double noise) {
    // The two errors add as variances. For 1.5 counts this gives sqrt(2.25 + 0.083), about 1.53;
    // for 0.5 counts about 0.58, where rounding matters far more.
    return std::sqrt(noise * noise + 1.0 / 12.0);
}

} // namespace

TEST(Noise, TheTableIsTheUnitNormalDistribution) {
    const GaussianTable &t = gaussianTable();
    double sum = 0.0;
    double squares = 0.0;
    int withinOne = 0;
    for (const float v : t) {
        sum += v;
        squares += static_cast<double>(v) * v;
        // Adds 1 for each entry within one standard deviation; a normal distribution holds about
        // 68.27 % there.
        withinOne += std::fabs(v) < 1.0f;
    }
    const double n = static_cast<double>(t.size());
    EXPECT_EQ(sum, 0.0);
    EXPECT_NEAR(std::sqrt(squares / n), 1.0, 1e-6);
    EXPECT_NEAR(withinOne / n, 0.6827, 0.002);
    // The order also makes back() the largest entry, so the next check bounds the tail: noise
    // reaches about 3.7 times its RMS.
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
    EXPECT_NEAR(t.back(), 3.7, 0.15);
}

// One range and input to measure. The voltage must fall on a whole count, or rounding would shift
// the mean away from 0.
struct RangeCase {
    double noise;
    std::uint8_t code;
    int channel;
    double volts; // what the channel holds
};

void PrintTo(const RangeCase &c, std::ostream *os) {
    *os << c.noise << " counts RMS, range code " << int{c.code} << ", channel " << c.channel;
}

class NoiseInARange : public testing::TestWithParam<RangeCase> {};

// The same number of counts in every range, centred on the clean value.
TEST_P(NoiseInARange, StreamSamplesHaveTheAskedRmsAndZeroMean) {
    const RangeCase &c = GetParam();
    const RangeCode range{c.code};
    // The count the input has without noise: -3.75 V from -5 to 5 V is 1.25 / (10/65536) = 8192.
    const double clean = (c.volts - range.lowVolts()) / range.voltsPerCount();
    ASSERT_EQ(clean, std::floor(clean)) << "the case should sit on a count";
    std::vector<double> error;
    // With a single channel, neighbouring samples are consecutive scans, so lag1 below compares
    // one scan with the next.
    for (const std::uint16_t count : streamed(measurement(c.code, c.channel, c.channel, c.noise), 200'000))
        error.push_back(count - clean);
    const Moments m = moments(error);
    EXPECT_NEAR(m.rms, quantisedRms(c.noise), 0.02 * quantisedRms(c.noise));
    EXPECT_NEAR(m.mean, 0.0, 0.02);
    EXPECT_NEAR(m.lag1, 0.0, 0.02) << "each scan draws anew";
}

// The inputs lie far from the ends of their ranges, so noise is not clipped: at 20 counts RMS the
// largest draw is about 74 counts, around a clean count of 49152.
INSTANTIATE_TEST_SUITE_P(Table, NoiseInARange,
                         testing::Values(RangeCase{1.5, 1, 4, 7.5},      // -10 to 10 V
                                         RangeCase{1.5, 6, 28, 0.75},    // 0 to 1 V, input 28 holds 0.75 V
                                         RangeCase{1.5, 9, 4, 5.0},      // differential -10 to 10 V
                                         RangeCase{20.0, 0, 4, 7.5},     // 0 to 10 V
                                         RangeCase{0.5, 3, 15, -3.75})); // -5 to 5 V, input 15: -3.75 V

TEST(Noise, DrawsAreIndependentAcrossChannelsAndScans) {
    // Every channel of a 64-channel stream; the constant inputs (4 and 7 of each eight) show the noise alone.
    constexpr int scans = 20'000;
    // Sample s * 64 + channel belongs to scan s, the layout the loop below relies on.
    const std::vector<std::uint16_t> samples = streamed(measurement(1, 0, 63, 3.0), scans * 64);
    std::vector<std::vector<double>> constant;
    for (int channel = 0; channel < 64; ++channel)
        if (channel % 8 == 4 || channel % 8 == 7) {
            std::vector<double> x;
            for (int s = 0; s < scans; ++s)
                x.push_back(samples[s * 64 + channel]);
            // Removing each channel's own mean leaves the noise, so the test need not know which
            // voltage an input holds.
            const double mean = moments(x).mean;
            for (double &v : x)
                v -= mean;
            EXPECT_NEAR(moments(x).rms, quantisedRms(3.0), 0.03 * quantisedRms(3.0)) << channel;
            EXPECT_NEAR(moments(x).lag1, 0.0, 0.03) << channel;
            constant.push_back(std::move(x));
        }
    // Compares neighbours among the 16 constant channels: pair 0 is channels 4 and 7, pair 1 is 7
    // and 12. Dividing by the noise variance, 3.0 * 3.0, makes the result roughly a correlation.
    for (std::size_t a = 0; a + 1 < constant.size(); ++a) {
        double products = 0.0;
        for (int s = 0; s < scans; ++s)
            products += constant[a][s] * constant[a + 1][s];
        EXPECT_NEAR(products / scans / (3.0 * 3.0), 0.0, 0.03) << "pair " << a;
    }
}

TEST(Noise, TheSameCallsGiveTheSameSamples) {
    const Measurement m = measurement(1, 0, 63, DefaultNoiseCounts);
    const auto first = streamed(m, 64 * 1000, 7);
    EXPECT_EQ(streamed(m, 64 * 1000, 7), first);
    const auto other = streamed(m, 64 * 1000, 8);
    // Some samples may match by chance, as small noise can round to the same count, so the two
    // streams need differ only in more than half of them.
    std::size_t same = 0;
    for (std::size_t i = 0; i < first.size(); ++i)
        same += first[i] == other[i];
    EXPECT_LT(same, first.size() / 2) << "another stream draws other noise";

    // Polled scans of a constant channel: two devices made alike scan alike, whenever they scan.
    const auto polled = [] {
        // A new Simulator for every run, so both start from the same state and the second cannot
        // continue the first one's noise.
        Simulator sim(defaultConfig());
        std::uint32_t st = 0;
        Device &d = *sim.find(0, st);
        EXPECT_EQ(d.setCal(":AUTO:"), 0u);
        auto b = block(1, 4, 4);
        std::uint32_t size = 21;
        EXPECT_EQ(d.setConfig(b.data(), &size), 0u);
        std::vector<double> v;
        std::array<double, 64> scan{};
        for (int i = 0; i < 200; ++i) {
            EXPECT_EQ(d.getScanV(scan.data()), 0u);
            v.push_back(scan[4]);
        }
        return v;
    };
    const auto once = polled();
    EXPECT_EQ(polled(), once);
    EXPECT_NE(std::count(once.begin(), once.end(), once.front()), 200) << "the noise moves the value";
}

// The documented constants hold on average on the default device, in polled scans as in streams.
TEST(Noise, PolledScansOfTheDefaultDeviceAverageToTheDocumentedConstants) {
    Simulator sim(defaultConfig());
    std::uint32_t st = 0;
    Device &d = *sim.find(0, st);
    ASSERT_EQ(d.setCal(":AUTO:"), 0u);
    const RangeCode range{1}; // -10 to 10 V
    for (const bool differential : {false, true}) {
        SCOPED_TRACE(differential);
        // Code 9 is code 1 with the differential bit set. Both cover -10 to 10 V, so the one range
        // converts either reading to counts.
        auto b = block(differential ? 9 : 1, 4, 7);
        std::uint32_t size = 21;
        ASSERT_EQ(d.setConfig(b.data(), &size), 0u);
        const double held = differential ? 5.0 : 7.5; // channel 4; channel 7 holds its negative
        std::vector<double> four;
        std::vector<double> seven;
        std::array<double, 64> v{};
        for (int i = 0; i < 20'000; ++i) {
            ASSERT_EQ(d.getScanV(v.data()), 0u);
            // The deviation from the held voltage in counts. Channel 7 holds the negative value,
            // so held is added there, and both series should centre on 0.
            four.push_back((v[4] - held) / range.voltsPerCount());
            seven.push_back((v[7] + held) / range.voltsPerCount());
        }
        for (const auto *counts : {&four, &seven}) {
            const Moments m = moments(*counts);
            EXPECT_NEAR(m.mean, 0.0, 0.05);
            EXPECT_NEAR(m.rms, quantisedRms(DefaultNoiseCounts), 0.03 * quantisedRms(DefaultNoiseCounts));
            EXPECT_NEAR(m.lag1, 0.0, 0.03);
        }
    }
}

TEST(Noise, NoiseZeroAndTheTestPatternAreExact) {
    for (const std::uint16_t count : streamed(measurement(1, 4, 4, 0.0), 10'000))
        ASSERT_EQ(count, 57344); // 7.5 V from -10 to 10 V

    // Asks for 100 counts of noise on purpose: the test pattern must ignore it and match count for
    // count.
    const auto pattern = streamed(measurement(0, 0, 63, 100.0, SignalKind::TestPattern), 64 * 2000);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        ASSERT_EQ(pattern[i], Measurement::patternCount(static_cast<int>(i % 64), i / 64)) << i;

    // The same check through a Device: each getScanV moves the pattern on by one scan, as 64
    // samples do in the stream.
    Simulator sim(parseConfig("[device 0]\nsignal = test-pattern\nnoise = 100\n").config);
    std::uint32_t st = 0;
    Device &d = *sim.find(0, st);
    auto b = block(0, 0, 63);
    std::uint32_t size = 21;
    ASSERT_EQ(d.setConfig(b.data(), &size), 0u);
    std::array<double, 64> v{};
    for (std::uint64_t scan = 0; scan < 100; ++scan) {
        ASSERT_EQ(d.getScanV(v.data()), 0u);
        for (int c = 0; c < 64; ++c)
            ASSERT_EQ(v[c], countToVolts(Measurement::patternCount(c, scan), RangeCode{0}));
    }
}
