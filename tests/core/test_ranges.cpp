#include "core/Ranges.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace voltview;

// One list position has two codes, one per wiring, which differ only by 8. The gain is the span's
// upper end in volts, and the bar limits are the same span in millivolts.
struct RangeRow {
    int position;
    std::string_view text; // "\xC2\xB1" is the plus-minus sign in UTF-8
    RangeCode singleEnded;
    RangeCode differential;
    int gain;
    bool bipolar;
    int barMinimum;
    int barMaximum;
};

// The literals are split after \xB1 because a hex escape takes in every hex digit that follows it.
// Joined up, the "10" of "10 Volts" would become part of the escape.
constexpr RangeRow Ranges[] = {
    {0, "0 to 10 Volts", 0x00, 0x08, 10, false, 0, 10000},
    {1,
     "\xC2\xB1"
     "10 Volts",
     0x01, 0x09, 10, true, -10000, 10000},
    {2, "0 to 5 Volts", 0x02, 0x0A, 5, false, 0, 5000},
    {3,
     "\xC2\xB1"
     "5 Volts",
     0x03, 0x0B, 5, true, -5000, 5000},
    {4, "0 to 2 Volts", 0x04, 0x0C, 2, false, 0, 2000},
    {5,
     "\xC2\xB1"
     "2 Volts",
     0x05, 0x0D, 2, true, -2000, 2000},
    {6, "0 to 1 Volt", 0x06, 0x0E, 1, false, 0, 1000},
    {7,
     "\xC2\xB1"
     "1 Volts",
     0x07, 0x0F, 1, true, -1000, 1000},
};

TEST(Ranges, TextsCodesAndScalesInListOrder) {
    for (const RangeRow &row : Ranges) {
        SCOPED_TRACE("position " + std::to_string(row.position));
        EXPECT_EQ(rangeText(row.position), row.text);
        EXPECT_EQ(rangeCode(row.position, false), row.singleEnded);
        EXPECT_EQ(rangeCode(row.position, true), row.differential);
        for (RangeCode code : {row.singleEnded, row.differential}) {
            EXPECT_EQ(rangeGain(code), row.gain);
            EXPECT_EQ(isBipolar(code), row.bipolar);
            // The extra parentheses keep the macro from splitting its arguments at the comma
            // inside the braces.
            EXPECT_EQ(barLimits(code), (BarLimits{row.barMinimum, row.barMaximum}));
        }
        EXPECT_FALSE(isDifferential(row.singleEnded));
        EXPECT_TRUE(isDifferential(row.differential));
    }
}

TEST(Ranges, PositionOutsideTheListIsRefused) {
    for (int position : {-1, 8, 1000}) {
        EXPECT_THROW(rangeText(position), std::out_of_range) << position;
        EXPECT_THROW(rangeCode(position, false), std::out_of_range) << position;
        EXPECT_THROW(rangeCode(position, true), std::out_of_range) << position;
    }
}

TEST(ChannelRange, BytesOfTheConfigurationBlock) {
    EXPECT_EQ(kalvex::ConfigBlockSize, 21u);
    EXPECT_EQ(lastChannel(true), 31);
    EXPECT_EQ(lastChannel(false), 63);

    struct Row {
        int first;
        int last;
        std::uint8_t low;
        std::uint8_t high;
    };
    // The low byte holds the low nibbles and the high byte the high nibbles, with the last channel
    // in the upper half of each. For 5..40, or 0x05 and 0x28, the low byte is 0x85 and the high
    // byte 0x20.
    const Row rows[] = {
        {FirstChannel, lastChannel(true), 0xF0, 0x10},  // differential wiring
        {FirstChannel, lastChannel(false), 0xF0, 0x30}, // single-ended wiring
        {0, 0, 0x00, 0x00},
        {5, 40, 0x85, 0x20},
        {17, 18, 0x21, 0x11},
        {63, 63, 0xFF, 0x33},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.first) + ".." + std::to_string(row.last));
        EXPECT_EQ(channelRangeLow(row.first, row.last), row.low);
        EXPECT_EQ(channelRangeHigh(row.first, row.last), row.high);
    }

    // 256 would become 0 if it were narrowed to a byte before the check, and so would pass as a
    // valid channel. Both functions must refuse the pair, even though each returns only half of
    // it.
    for (auto [first, last] : {std::pair{-1, 31}, std::pair{0, 64}, std::pair{64, 63}, std::pair{0, 256}}) {
        EXPECT_THROW(channelRangeLow(first, last), std::out_of_range) << first << ".." << last;
        EXPECT_THROW(channelRangeHigh(first, last), std::out_of_range) << first << ".." << last;
    }
}

// Behaves like a bar widget that refuses a maximum below its minimum (and a
// minimum above its maximum), and records every write.
class RecordingBar {
public:
    struct Write {
        char what; // 'n' minimum, 'x' maximum, 'v' value
        int argument;
        bool refused;
        friend bool operator==(const Write &, const Write &) = default;
    };

    // A limit is judged against the other limit as it stands at that moment, so the order of
    // writes matters. Equal limits are accepted, and a value is accepted even outside the limits.
    void setMinimum(int m) { record('n', m, m > maximum_, minimum_); }
    void setMaximum(int m) { record('x', m, m < minimum_, maximum_); }
    void setValue(int v) { record('v', v, false, value_); }

    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    int value() const { return value_; }
    std::vector<Write> writes;
    // Limits after each accepted limit write.
    std::vector<std::pair<int, int>> states;

private:
    // A refused write is still logged but changes neither the limits nor the states. The target is
    // assigned before the pair is stored, so a state shows the limits after the write. Value
    // writes leave no state.
    void record(char what, int argument, bool refused, int &target) {
        writes.push_back({what, argument, refused});
        if (refused) {
            return;
        }
        target = argument;
        if (what != 'v') {
            states.emplace_back(minimum_, maximum_);
        }
    }

    int minimum_ = 0; // a new bar spans 0..100
    int maximum_ = 100;
    int value_ = 0;
};

TEST(BarScale, WritesLimitsStepByStepThenTheChannel) {
    RecordingBar bar;
    applyBarScale(bar, rangeCode(1, false), 17);
    using W = RecordingBar::Write;
    // The limits widen through 1000 and 2000 to 10000, the minimum before the maximum at each
    // step, and the channel is written last, when the final scale is in place.
    const std::vector<W> expected{{'n', -1000, false}, {'x', 1000, false},   {'n', -2000, false},
                                  {'x', 2000, false},  {'n', -10000, false}, {'x', 10000, false},
                                  {'v', 17, false}};
    EXPECT_EQ(bar.writes, expected);

    // From +-10 to "0 to 1 Volt": the minimum goes first, so nothing crosses.
    bar.states.clear();
    applyBarScale(bar, rangeCode(6, true), 3);
    // Only the states were cleared, so this looks at the second call alone. Raising the minimum to
    // 0 gives 0..10000, then lowering the maximum gives 0..1000.
    EXPECT_EQ(bar.states, (std::vector<std::pair<int, int>>{{0, 10000}, {0, 1000}}));
    EXPECT_EQ(bar.value(), 3);
}

// A new bar for each of the 256 pairs keeps one switch from hiding a fault in the next. The first
// call brings the bar to the starting scale, and its writes are checked for refusals too. Using
// channel 0 and then 63 shows that the second call wrote its own value.
TEST(BarScale, EverySwitchBetweenCodesIsAcceptedAndEndsAtTheLimits) {
    for (unsigned from = 0; from < 16; ++from) {
        for (unsigned to = 0; to < 16; ++to) {
            SCOPED_TRACE("from code " + std::to_string(from) + " to " + std::to_string(to));
            RecordingBar bar;
            applyBarScale(bar, static_cast<std::uint8_t>(from), 0);
            applyBarScale(bar, static_cast<std::uint8_t>(to), 63);
            for (const auto &write : bar.writes) {
                EXPECT_FALSE(write.refused) << write.what << ' ' << write.argument;
            }
            const BarLimits limits = barLimits(static_cast<RangeCode>(to));
            EXPECT_EQ(bar.minimum(), limits.minimum);
            EXPECT_EQ(bar.maximum(), limits.maximum);
            EXPECT_EQ(bar.value(), 63);
        }
    }
}

// An exception alone would not show that the bar was left untouched, so the write log must be
// empty as well.
TEST(BarScale, ChannelOutsideTheDeviceIsRefusedBeforeAnyWrite) {
    for (int channel : {-1, 64}) {
        RecordingBar bar;
        EXPECT_THROW(applyBarScale(bar, 0, channel), std::out_of_range) << channel;
        EXPECT_TRUE(bar.writes.empty()) << channel;
    }
}

// The conversion rule, step by step, each step stored as a double.
double countToVoltsStepwise(std::uint16_t count, unsigned code) {
    // Dividing by a power of two is exact, and the later steps need few enough bits to be exact
    // too. For count 40000 under code 3 this gives 0.6103515625, then 0.220703125 as bipolar, and
    // 1.103515625 after the factor of 5.
    double v = static_cast<double>(count) / 65536.0;
    if (code & 1u) {
        v = v * 2.0 - 1.0;
    }
    // Bits 1 and 2 select factors when they are clear: 2 and 5 together give 10 V, and both bits
    // set leave 1 V. Bit 3, the wiring, is not read, so codes 1 and 9 convert alike.
    if ((code & 2u) == 0) {
        v = v * 2.0;
    }
    if ((code & 4u) == 0) {
        v = v * 5.0;
    }
    return v;
}

TEST(CountToVolts, BitIdenticalToTheStepwiseRuleForEveryCountAndCode) {
    long mismatches = 0;
    for (unsigned code = 0; code < 16; ++code) {
        // The counter is wider than a count because a 16-bit one would wrap after 0xFFFF and never
        // end the loop.
        for (unsigned c = 0; c <= 0xFFFF; ++c) {
            const auto count = static_cast<std::uint16_t>(c);
            const double got = countToVolts(count, static_cast<RangeCode>(code));
            const double want = countToVoltsStepwise(count, code);
            // Comparing bits tells -0 from +0, which == would not. The increment runs on each
            // mismatch, but only the first five are printed, so a broken rule doesn't flood the
            // log and the total is still checked below.
            if (std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(want) &&
                ++mismatches <= 5) {
                ADD_FAILURE() << "count " << c << " code " << code << ": " << got << " != " << want;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(CountToVolts, Examples) {
    struct Row {
        std::uint16_t count;
        RangeCode code;
        double volts;
    };
    // Literal results guard against the same mistake being made in both countToVolts and the
    // stepwise version.
    constexpr Row rows[] = {
        {32768, 0, 5.0},
        {0, 1, -10.0},
        {32769, 1, 0.00030517578125},
        {40000, 3, 1.103515625},
        {65535, 7, 0.999969482421875},
        {65535, 0, 9.999847412109375},
        {32768, 1, 0.0}, // bipolar midpoint is +0, not -0
        {65535, 9, 9.99969482421875},
        {32768, 8, 5.0},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(countToVolts(row.count, row.code)),
                  std::bit_cast<std::uint64_t>(row.volts))
            << row.count << " under code " << int{row.code};
    }
    static_assert(countToVolts(32768, 0) == 5.0);
}

} // namespace
