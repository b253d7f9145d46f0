/*
 * Drives a simulated converter device through the calls a client makes: finding it by index,
 * querying it, configuring channels, choosing a calibration, scanning and starting a counter
 * output. The device tests each build a Simulator, from the default configuration or from text
 * passed through parsed, and take the Device from find, so no device state crosses from one test
 * to another. Calls return a numeric status, 0 for success, and hand results back through
 * pointers. Tests that check voltages set a configuration block before scanning, and a calibration
 * stays in force for the later scans of the same device.
 */
#include "simulator/Calibration.h"
#include "simulator/Simulator.h"
#include "simulator/Status.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

using namespace kalvex_sim;

namespace {

// Two runs of five ids, both ends included. 0x8044 lies just below the first run, yet the Slots
// table shows that a configuration may still declare it.
bool accepted(std::uint32_t id) {
    return (id >= 0x8045 && id <= 0x8049) || (id >= 0x8145 && id <= 0x8149);
}

// EXPECT is needed here because ASSERT returns without a value, which a function returning a
// config cannot do. The message is evaluated only when the check fails, so r.error is dereferenced
// only when it holds an error.
SimConfig parsed(const std::string &text) {
    ParseResult r = parseConfig(text);
    EXPECT_FALSE(r.error) << r.error->message;
    return r.config;
}

// The block the programs send: sixteen equal range codes, then 0, 5, channel range, 0, channel range.
std::array<std::uint8_t, 21> block(std::uint8_t code, int last) {
    std::array<std::uint8_t, 21> b{};
    // Writes the code to all 21 bytes; the assignments below then replace bytes 16 to 20, leaving
    // it in bytes 0 to 15.
    b.fill(code);
    b[16] = 0;
    b[17] = 5;
    // The high halves of bytes 18 and 20 carry the last channel, split into its low and high four
    // bits; the low halves stay 0, so scans start at channel 0. For last = 63 the bytes are 0xF0
    // and 0x30, for last = 31 they are 0xF0 and 0x10.
    b[18] = static_cast<std::uint8_t>((last % 16) * 16);
    b[19] = 0;
    b[20] = static_cast<std::uint8_t>((last / 16) * 16);
    return b;
}

// Sends a full-length block and returns the bare status, so callers can assert on it. The size is
// a local variable because setConfig may write the length it needs back through the pointer.
std::uint32_t configure(Device &d, std::uint8_t code, int last) {
    auto b = block(code, last);
    std::uint32_t size = 21;
    return d.setConfig(b.data(), &size);
}

} // namespace

TEST(Device, TheDefaultDeviceIsWhatTheProgramsExpect) {
    Simulator sim(defaultConfig());
    // devices() is a bit mask by index, not a count: 1 means that index 0 alone is present.
    EXPECT_EQ(sim.devices(), 1u);
    // Starts at 1 so that the later check for 0 proves find wrote the status.
    std::uint32_t st = 1;
    Device *d = sim.find(OnlyDevice, st);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(st, 0u);
    std::uint32_t product = 0;
    EXPECT_EQ(d->queryInfo(&product, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_TRUE(accepted(product));
    EXPECT_EQ(d->queryCal(), 0u);
    EXPECT_EQ(sim.find(0, st), d);
}

// One row of the device table: a configuration, the mask it should give, an index to look up and
// the outcome. When status is not 0, product and name are not compared, since the test ends after
// the failed lookup.
struct SlotCase {
    const char *config;
    std::uint32_t mask;
    std::int32_t index;
    std::uint32_t status;
    std::uint32_t product;
    const char *name;
};

// What the test listing shows of a case (the bytes of its pointers otherwise, new in every build).
void PrintTo(const SlotCase &c, std::ostream *os) {
    *os << "index " << c.index << ", status " << c.status;
}

class Slots : public testing::TestWithParam<SlotCase> {};

// "Index5_Status0": readable, and the same in every build.
std::string caseName(const testing::TestParamInfo<SlotCase> &info) {
    const std::int32_t index = info.param.index;
    // Test names may hold only letters, digits and underscores, so a minus sign is spelled out.
    // The position at the end keeps names distinct even if index and status repeat: the first row
    // becomes Index5_Status0_0.
    return (index < 0 ? "IndexMinus" + std::to_string(-index) : "Index" + std::to_string(index)) + "_Status" +
           std::to_string(info.param.status) + "_" + std::to_string(info.index);
}

TEST_P(Slots, QueryDeviceInfoReportsTheDeclaredDevice) {
    const SlotCase &c = GetParam();
    Simulator sim(parsed(c.config));
    EXPECT_EQ(sim.devices(), c.mask);
    std::uint32_t st = 0;
    Device *d = sim.find(c.index, st);
    if (c.status != 0) {
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(st, c.status);
        return;
    }
    ASSERT_NE(d, nullptr);
    std::uint32_t product = 0;
    // Goes in as the capacity of name and comes back as the length of the device's name. The X
    // fill exposes a reported length that is larger than what was written.
    std::uint32_t size = 256;
    char name[256];
    std::memset(name, 'X', sizeof name);
    // Nonzero, so that the zeros checked below must have been written by queryInfo.
    std::uint32_t r1 = 9, r2 = 9;
    EXPECT_EQ(d->queryInfo(&product, &size, name, &r1, &r2), 0u);
    EXPECT_EQ(product, c.product);
    EXPECT_EQ(std::string(name, size), c.name);
    EXPECT_EQ(r1, 0u);
    EXPECT_EQ(r2, 0u);
}

// The masks follow the declared indexes: device 5 gives 0x20, devices 0 and 3 give 0x09. With two
// devices OnlyDevice is ambiguous and invalid, with none it is not present. Index 4 is valid but
// empty, while 8 and -1 are outside the index range, hence the different statuses. The row for
// device 7 also fixes the product used when none is declared.
INSTANTIATE_TEST_SUITE_P(
    Table, Slots,
    testing::Values(SlotCase{"[device 5]\nproduct = 0x8149\nname = Five\n", 0x20, 5, 0, 0x8149, "Five"},
                    SlotCase{"[device 5]\nproduct = 0x8149\nname = Five\n", 0x20, OnlyDevice, 0, 0x8149,
                             "Five"},
                    SlotCase{"[device 5]\nproduct = 0x8149\n", 0x20, 4, status::NotPresent, 0, ""},
                    SlotCase{"[device 0]\nproduct = 0x8044\nname = Older\n", 0x01, 0, 0, 0x8044, "Older"},
                    SlotCase{"[device 7]\nname =\n", 0x80, 7, 0, 0x8045, ""},
                    SlotCase{"[device 0]\n[device 3]\n", 0x09, OnlyDevice, status::InvalidParameter, 0, ""},
                    SlotCase{"", 0x00, OnlyDevice, status::NotPresent, 0, ""},
                    SlotCase{"[device 0]\n", 0x01, 8, status::InvalidParameter, 0, ""},
                    SlotCase{"[device 0]\n", 0x01, -1, status::InvalidParameter, 0, ""}),
    caseName);

TEST(Device, ALongNameIsCutToTheBufferAndItsFullLengthReported) {
    const std::string name(300, 'n');
    Simulator sim(parsed("[device 0]\nname = " + name + "\n"));
    std::uint32_t st = 0;
    Device &d = *sim.find(0, st);
    // Four bytes longer than the size passed in, so that a write past the limit lands in the array
    // and can be seen.
    std::array<char, 260> buffer;
    buffer.fill('X');
    std::uint32_t size = 256;
    EXPECT_EQ(d.queryInfo(nullptr, &size, buffer.data(), nullptr, nullptr), 0u);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(std::string(buffer.data(), 256), name.substr(0, 256));
    EXPECT_EQ(buffer[256], 'X'); // nothing written past the given size

    // A size of 0 with a null buffer asks for the length alone; a buffer without a size is
    // refused, since its capacity is unknown.
    size = 0;
    EXPECT_EQ(d.queryInfo(nullptr, &size, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(d.queryInfo(nullptr, nullptr, buffer.data(), nullptr, nullptr), status::InvalidParameter);
}

TEST(Device, OnlyDeviceStaysBoundOnceFound) {
    Simulator sim(parsed("[device 3]\n"));
    std::uint32_t st = 0;
    // Looking the device up by its own index in between must not disturb the binding: the three
    // lookups have to give the same pointer.
    Device *first = sim.find(OnlyDevice, st);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, sim.find(3, st));
    EXPECT_EQ(sim.find(OnlyDevice, st), first);
}

struct BlockCase {
    std::array<std::uint8_t, 21> bytes;
    std::uint32_t status;
};

TEST(Device, SetConfigChecksTheBlock) {
    Simulator sim(defaultConfig());
    std::uint32_t st = 0;
    Device &d = *sim.find(0, st);
    // Bit 3 of a range code selects differential wiring, so one code of 8 among zeros mixes the
    // two wirings in a single block.
    auto mixedWiring = block(0, 31);
    mixedWiring[5] = 8;
    auto reversed = block(0, 0);
    reversed[18] = 0x05; // first channel 5, last channel 0
    const BlockCase cases[] = {
        {block(0, 63), 0},
        {block(9, 31), 0},
        {block(0, 0), 0},
        {std::array<std::uint8_t, 21>{}, 0}, // what voltscan sends at start-up: channel 0 alone
        {block(0x10, 63), status::InvalidData},
        {mixedWiring, status::InvalidData},
        {block(8, 63), status::InvalidParameter}, // differential has 32 channels
        {reversed, status::InvalidParameter},
    };
    for (const BlockCase &c : cases) {
        // A fresh copy and a fresh size for each row, so that nothing setConfig writes can reach
        // the next one.
        auto bytes = c.bytes;
        std::uint32_t size = 21;
        EXPECT_EQ(d.setConfig(bytes.data(), &size), c.status);
        EXPECT_EQ(size, 21u);
    }
    auto bytes = block(0, 63);
    // One byte short: the call fails and reports the needed 21. That leaves small valid for the
    // next call, where the null block is then the sole reason for refusal.
    std::uint32_t small = 20;
    EXPECT_EQ(d.setConfig(bytes.data(), &small), status::InvalidParameter);
    EXPECT_EQ(small, 21u);
    EXPECT_EQ(d.setConfig(nullptr, &small), status::InvalidParameter);
    EXPECT_EQ(d.setConfig(bytes.data(), nullptr), status::InvalidParameter);
}

// Every value a scan returns is a whole number of the range's steps within the range; inputs beyond the
// range read as its end.
TEST(Device, ScansAreQuantisedAndClippedByTheRangeOfTheirGroup) {
    // Without noise and with :AUTO: calibration the readings are exact, which allows the equality
    // checks below.
    Simulator sim(parsed("[device 0]\nnoise = 0\n"));
    std::uint32_t st = 0;
    Device &d = *sim.find(0, st);
    ASSERT_EQ(d.setCal(":AUTO:"), 0u);
    for (std::uint8_t code = 0; code < 16; ++code) {
        // Cast to int because a std::uint8_t would be printed as a character.
        SCOPED_TRACE(static_cast<int>(code));
        const bool differential = code & 8;
        const int last = differential ? 31 : 63;
        ASSERT_EQ(configure(d, code, last), 0u);
        const RangeCode range{code};
        // The top reading is one step below the nominal end of the range. For code 1, -10 to 10 V,
        // a step is 20/65536 V and the highest value is about 9.9997 V.
        const double high = range.lowVolts() + 65535 * range.voltsPerCount();
        std::array<double, 64> v;
        // A marker value that no range can produce, so channels after the last one prove untouched
        // by the scan.
        v.fill(1234.5);
        ASSERT_EQ(d.getScanV(v.data()), 0u);
        for (int c = 0; c < 64; ++c) {
            if (c > last) {
                EXPECT_EQ(v[c], 1234.5) << "channel " << c << " is not scanned";
                continue;
            }
            // Turns volts back into a count, which must be whole: 7.5 V in the -10 to 10 V range
            // gives 17.5 / (20/65536) = 57344.
            const double steps = (v[c] - range.lowVolts()) / range.voltsPerCount();
            EXPECT_EQ(steps, std::floor(steps)) << c;
            EXPECT_GE(v[c], range.lowVolts()) << c;
            EXPECT_LE(v[c], high) << c;
        }
        // Channel 4 holds 7.5 V (5 V between its pair), channel 7 -7.5 V (-5 V between its pair).
        const double four = differential ? 5.0 : 7.5;
        // Clipping sets the expected value where the input does not fit: from 0 to 1 V channel 4
        // reads one step below 1 V, and from 0 to 10 V channel 7 reads 0.
        EXPECT_EQ(v[4], std::min(four, high));
        EXPECT_EQ(v[7], std::max(-four, range.lowVolts()));
    }
}

TEST(Device, CalibrationSourcesAndTheirStatuses) {
    Simulator sim(parsed("[device 0]\nnoise = 0\n"));
    std::uint32_t st = 0;
    Device &d = *sim.find(0, st);
    ASSERT_EQ(configure(d, 1, 63), 0u); // ±10 V
    // Takes a new scan at every call, so the value reflects the calibration in force at that
    // moment.
    const auto channel4 = [&] {
        std::array<double, 64> v{};
        EXPECT_EQ(d.getScanV(v.data()), 0u);
        return v[4];
    };
    EXPECT_EQ(d.setCal(":NONE:"), 0u);
    const double raw = channel4();
    EXPECT_NE(raw, 7.5);
    EXPECT_NEAR(raw, 7.5, 0.05); // a small, visible error
    EXPECT_EQ(d.setCal(":AUTO:"), 0u);
    EXPECT_EQ(channel4(), 7.5);

    const std::string dir = testing::TempDir();
    const std::string file = dir + "kalvex_cal_test.cal";
    // The temporary stream is closed at the end of the statement, so the text is on file before
    // setCal opens it. The offset adds to the uncalibrated reading, hence raw + 0.25 and not 7.75
    // below.
    std::ofstream(file) << "# shifts channel 4 by a quarter volt\nkalvex-calibration 1\n4 1.0 0.25\n";
    EXPECT_EQ(d.setCal(file.c_str()), 0u);
    EXPECT_NEAR(channel4(), raw + 0.25, 0.001);

    EXPECT_EQ(d.setCal("/nonexistent/cal.cal"), status::FileNotFound);
    EXPECT_EQ(d.setCal(""), status::FileNotFound);
    EXPECT_EQ(d.setCal(dir.c_str()), status::AccessDenied); // a directory cannot be read as a file
    // Overwrites the file that was just loaded with a gain that is not a number.
    std::ofstream(file) << "kalvex-calibration 1\n4 one 0\n";
    EXPECT_EQ(d.setCal(file.c_str()), status::InvalidData);
    EXPECT_NEAR(channel4(), raw + 0.25, 0.001) << "a failed load keeps the previous calibration";
    EXPECT_EQ(d.setCal(nullptr), status::InvalidParameter);
    std::remove(file.c_str());

    Simulator without(parsed("[device 0]\ncalibration = no\n"));
    Device &n = *without.find(0, st);
    EXPECT_EQ(n.queryCal(), status::NotSupported);
    EXPECT_EQ(n.setCal(":AUTO:"), status::NotSupported);
}

TEST(Calibration, MalformedFilesAreRejected) {
    // The rows cover a missing or wrong header, channels outside 0 to 63, a repeated channel, too
    // few or too many fields, values that are not finite, a gain or offset too far from 1 and 0,
    // and a leading plus sign.
    const char *malformed[] = {
        "",
        "# only a comment\n",
        "kalvex-calibration 2\n",
        "0 1.0 0.0\n",
        "kalvex-calibration 1\n64 1.0 0.0\n",
        "kalvex-calibration 1\n-1 1.0 0.0\n",
        "kalvex-calibration 1\n3 1.0 0.0\n3 1.0 0.0\n",
        "kalvex-calibration 1\n3 1.0\n",
        "kalvex-calibration 1\n3 1.0 0.0 7\n",
        "kalvex-calibration 1\n3 nan 0.0\n",
        "kalvex-calibration 1\n3 1.0 inf\n",
        "kalvex-calibration 1\n3 0.1 0.0\n",
        "kalvex-calibration 1\n3 1.0 2.0\n",
        "kalvex-calibration 1\n3 +1.0 0.0\n",
    };
    for (const char *text : malformed)
        EXPECT_FALSE(parseCalibration(text)) << text;

    // Comments and blank lines are allowed between entries, and a channel that is not listed, such
    // as 1, keeps a gain of 1.
    const auto ok =
        parseCalibration("kalvex-calibration 1\n# channel gain offset\n0 1.001 -0.002\n\n63 0.999 0.0105\n");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)[0].gain, 1.001);
    EXPECT_EQ((*ok)[63].offset, 0.0105);
    EXPECT_EQ((*ok)[1].gain, 1.0);
    EXPECT_FALSE(parseCalibration(std::string(MaxCalibrationFileSize + 1, '#')));
}

TEST(Device, InjectedFaults) {
    // fail_after counts the scans that succeed first, so the third fails and so does every scan
    // checked after it. The failure status is the largest 32-bit value, which must come through
    // unchanged.
    Simulator sim(
        parsed("[device 0]\nfail.ADC_SetCal = 5\nscan.fail_after = 2\nscan.fail_status = 4294967295\n"));
    std::uint32_t st = 0;
    Device &d = *sim.find(0, st);
    EXPECT_EQ(d.setCal(":AUTO:"), 5u);
    std::array<double, 64> v{};
    EXPECT_EQ(d.getScanV(v.data()), 0u);
    EXPECT_EQ(d.getScanV(v.data()), 0u);
    EXPECT_EQ(d.getScanV(v.data()), 4294967295u);
    EXPECT_EQ(d.getScanV(v.data()), 4294967295u);
}

TEST(Device, TheTestPatternNamesChannelAndScan) {
    Simulator sim(parsed("[device 0]\nsignal = test-pattern\n"));
    std::uint32_t st = 0;
    Device &d = *sim.find(0, st);
    ASSERT_EQ(configure(d, 0, 63), 0u);
    // The scan number starts at 0 with the first getScanV after the block is set and rises by one
    // per call. The range code given to countToVolts must match the configured one.
    for (std::uint64_t scan = 0; scan < 3; ++scan) {
        std::array<double, 64> v{};
        ASSERT_EQ(d.getScanV(v.data()), 0u);
        for (int c = 0; c < 64; ++c)
            EXPECT_EQ(v[c], countToVolts(Measurement::patternCount(c, scan), RangeCode{0}));
    }
}

TEST(Device, CounterFrequencies) {
    Simulator sim(defaultConfig());
    std::uint32_t st = 0;
    Device &d = *sim.find(0, st);
    // An accepted request is replaced by the frequency really produced: 3 MHz becomes 10 MHz / 3,
    // about 3.33 MHz, while 5 MHz is 10 MHz / 2 and stays exact. A refused request leaves the
    // caller's value as it was.
    const struct {
        double requested;
        std::uint32_t status;
        double actual;
    } cases[] = {
        {1000.0, 0, 1000.0}, {0.0, 0, 0.0},    {3e6, 0, 10e6 / 3}, {5e6, 0, 5e6},
        {5.1e6, 87, 5.1e6},  {-1.0, 87, -1.0}, {0.001, 87, 0.001}, {INFINITY, 87, INFINITY},
    };
    for (const auto &c : cases) {
        double hz = c.requested;
        EXPECT_EQ(d.startOutputFreq(0, &hz), c.status) << c.requested;
        EXPECT_EQ(hz, c.actual) << c.requested;
    }
    // Kept out of the table because NaN never equals itself, so the comparison of hz with actual
    // would fail.
    double nan = NAN;
    EXPECT_EQ(d.startOutputFreq(0, &nan), status::InvalidParameter);
    double hz = 1000.0;
    EXPECT_EQ(d.startOutputFreq(1, &hz), status::InvalidParameter);
    EXPECT_EQ(d.startOutputFreq(0, nullptr), status::InvalidParameter);
}
