// The bar panel: limits and clamping, the bar scale, which strip a change
// repaints, and the fill it draws.

#include "core/Numbers.h"
#include "core/Ranges.h"
#include "tests/window/rows/RowTestSupport.h"

#include <QTest>

#include <climits>

namespace rowtests {
namespace {

// ---- Limits and value ----

enum class Op { Minimum, Maximum, Value };

struct LimitStep {
    Op op;
    int argument;
    int minimum, maximum, value; // after the step
};

TEST(ChannelBars, RefuseCrossedLimitsAndClampTheirValue) {
    RowPacer pacer;
    // One row, one step after another, as the original control behaved.
    const LimitStep steps[] = {
        // operation, argument; then minimum, maximum, value after it
        {Op::Value, 50, 0, 100, 50},
        {Op::Value, 150, 0, 100, 100},               // beyond the maximum: held at it
        {Op::Value, -5, 0, 100, 0},                  // below the minimum: held at it
        {Op::Maximum, -1, 0, 100, 0},                // below the minimum: refused
        {Op::Minimum, 101, 0, 100, 0},               // above the maximum: refused
        {Op::Minimum, 100, 100, 100, 100},           // equal limits are allowed; the value follows
        {Op::Maximum, 99, 100, 100, 100},            // refused
        {Op::Minimum, -10000, -10000, 100, 100},     // widening keeps the value
        {Op::Maximum, 10000, -10000, 10000, 100},    // widening keeps the value
        {Op::Value, INT_MIN, -10000, 10000, -10000}, // far beyond: held at the limit
        {Op::Value, INT_MAX, -10000, 10000, 10000},  // far beyond: held at the limit
        {Op::Maximum, 5000, -10000, 5000, 5000},     // narrowing clamps the value
        {Op::Minimum, 6000, -10000, 5000, 5000},     // refused
        {Op::Minimum, 2000, 2000, 5000, 5000},       // narrowing from below
        {Op::Value, 0, 2000, 5000, 2000},            // below the minimum: held at it
        {Op::Minimum, INT_MIN, INT_MIN, 5000, 2000}, // the widest limits an int allows
        {Op::Maximum, INT_MAX, INT_MIN, INT_MAX, 2000},
    };
    ChannelBars bars(pacer, RowHeight);
    bars.resize(104, 1090);
    constexpr int row = 9;
    EXPECT_EQ(bars.minimum(row), 0);
    EXPECT_EQ(bars.maximum(row), 100);
    EXPECT_EQ(bars.value(row), 0);
    int index = 0;
    for (const LimitStep &step : steps) {
        switch (step.op) {
        case Op::Minimum:
            bars.setMinimum(row, step.argument);
            break;
        case Op::Maximum:
            bars.setMaximum(row, step.argument);
            break;
        case Op::Value:
            bars.setValue(row, step.argument);
            break;
        }
        EXPECT_EQ(bars.minimum(row), step.minimum) << "step " << index;
        EXPECT_EQ(bars.maximum(row), step.maximum) << "step " << index;
        EXPECT_EQ(bars.value(row), step.value) << "step " << index;
        ++index;
    }
    for (int other = 0; other < 64; ++other) {
        if (other != row) {
            ASSERT_EQ(bars.value(other), 0) << "row " << other << " is untouched";
            ASSERT_EQ(bars.maximum(other), 100) << "row " << other << " is untouched";
        }
    }
}

TEST(ChannelBars, BarScaleSwitchesBetweenAnyTwoCodes) {
    RowPacer pacer;
    // ±10 V, then 0..1 V: the bar ends 0..1000 at its channel number.
    ChannelBars bars(pacer, RowHeight);
    ChannelBars::Bar bar = bars.bar(37);
    voltview::applyBarScale(bar, voltview::rangeCode(1, false), 37);
    EXPECT_EQ(bars.minimum(37), -10000);
    EXPECT_EQ(bars.maximum(37), 10000);
    bar.setValue(-10000);
    voltview::applyBarScale(bar, voltview::rangeCode(6, false), 37);
    EXPECT_EQ(bars.minimum(37), 0);
    EXPECT_EQ(bars.maximum(37), 1000);
    EXPECT_EQ(bars.value(37), 37);

    for (int from = 0; from < 16; ++from) {
        for (int to = 0; to < 16; ++to) {
            const int channel = (from * 16 + to) % voltview::ChannelCount;
            ChannelBars::Bar switched = bars.bar(channel);
            voltview::applyBarScale(switched, static_cast<voltview::RangeCode>(from), channel);
            switched.setValue(from % 2 == 0 ? INT_MAX : INT_MIN); // a value at a limit before switching
            voltview::applyBarScale(switched, static_cast<voltview::RangeCode>(to), channel);
            const voltview::BarLimits limits = voltview::barLimits(static_cast<voltview::RangeCode>(to));
            EXPECT_EQ(switched.minimum(), limits.minimum) << from << " -> " << to;
            EXPECT_EQ(switched.maximum(), limits.maximum) << from << " -> " << to;
            EXPECT_EQ(switched.value(), channel) << from << " -> " << to;
        }
    }
}

TEST_F(ShownRows, ABarRepaintsOnlyTheStripBetweenItsOldAndNewFill) {
    // Row 12's bar: x from 1 in the panel, its fill from 2; its inside from
    // the line below its top border, 15 lines high.
    const int top = 1 + 17 * 12 + 1;
    bars->setValue(12, 5000); // fill 0 -> 50 px
    EXPECT_TRUE(pacer.hasPendingPaints());
    settle(pacer);
    ASSERT_EQ(barPaints->regions.size(), 1u);
    EXPECT_EQ(barPaints->regions[0], QRegion(2, top, 50, 15));
    bars->setValue(12, 7500); // 50 -> 75
    settle(pacer);
    ASSERT_EQ(barPaints->regions.size(), 2u);
    EXPECT_EQ(barPaints->regions[1], QRegion(52, top, 25, 15));
    bars->setValue(12, 2000); // 75 -> 20
    settle(pacer);
    ASSERT_EQ(barPaints->regions.size(), 3u);
    EXPECT_EQ(barPaints->regions[2], QRegion(22, top, 55, 15));
    EXPECT_FALSE(pacer.hasPendingPaints());
    EXPECT_TRUE(textPaints->rects.empty());
}

// ---- What they draw ----

TEST(ChannelBars, FillFromTheLeftInProportion) {
    RowPacer pacer;
    QWidget window;
    auto *bars = new ChannelBars(pacer, RowHeight, &window);
    bars->setGeometry(0, 0, 204, 1090); // bars 202 wide, inner width 200
    ChannelBars::Bar bar = bars->bar(6);
    voltview::applyBarScale(bar, voltview::rangeCode(1, false), 6);
    const QRgb fill = bars->palette().color(QPalette::Highlight).rgb();
    const QRgb empty = bars->palette().color(QPalette::Base).rgb();
    const QRgb border = bars->palette().color(QPalette::Mid).rgb();
    ASSERT_NE(fill, empty);
    struct Case {
        int value;
        int filled;
    };
    for (const Case c :
         {Case{-10000, 0}, Case{0, 100}, Case{10000, 200}, Case{-5000, 50}, Case{20000, 200}}) {
        bar.setValue(c.value);
        pacer.flushPendingPaints();
        const QImage image = grabbed(*bars, bars->rowRect(6));
        ASSERT_EQ(image.width(), 202);
        EXPECT_EQ(filledPixels(image, fill), c.filled) << c.value;
        EXPECT_EQ(image.pixel(0, 8), border);
        EXPECT_EQ(image.pixel(201, 8), border);
        EXPECT_EQ(image.pixel(100, 0), border);
        EXPECT_EQ(image.pixel(100, 16), border);
        if (c.filled > 0) {
            EXPECT_EQ(image.pixel(1, 8), fill) << "the fill starts at the left edge";
        }
        if (c.filled < 200) {
            EXPECT_EQ(image.pixel(200, 8), empty);
        }
    }
}

// A paint shows what was handed to Qt, which is what the screen shows: a change
// shows in a grab once handed over.
TEST(ChannelBars, AGrabShowsAChangeOnceHandedOver) {
    RowPacer pacer;
    QWidget window;
    window.resize(210, 1100);
    auto *bars = new ChannelBars(pacer, RowHeight, &window);
    bars->setGeometry(0, 0, 204, 1090);
    bars->setMaximum(2, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle(pacer);
    const QRgb fill = bars->palette().color(QPalette::Highlight).rgb();
    bars->setValue(2, 100);
    EXPECT_EQ(filledPixels(grabbed(*bars, bars->rowRect(2)), fill), 0);
    pacer.flushPendingPaints();
    EXPECT_EQ(filledPixels(grabbed(*bars, bars->rowRect(2)), fill), 100);
}

} // namespace
} // namespace rowtests
