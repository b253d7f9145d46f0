// The channel row panels: row places, bar limits and clamping, what a change
// repaints and when, what they draw, whether the widest row texts fit, and
// what they tell a screen reader.

#include "core/Numbers.h"
#include "core/Ranges.h"
#include "window/ChannelRow.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using voltview::ChannelBars;
using voltview::ChannelTexts;

constexpr int kRowHeight = 17;

// One QApplication for the whole run, on the offscreen platform unless told otherwise.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    static inline char name_[] = "channel_row_tests";
    static inline char *argv_[] = {name_, nullptr};
    static inline int argc_ = 1;
    std::unique_ptr<QApplication> app_;
};
[[maybe_unused]] const auto *const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Past one pacer frame (16 ms) and until nothing is queued, then once more
// through the event loop: every queued change has been painted by the end.
void settle() {
    QTest::qWait(40);
    EXPECT_TRUE(QTest::qWaitFor([] { return !voltview::hasPendingRowPaints(); }, 2000));
    QTest::qWait(10);
}

// The window's font: the layout is in pixels for an 11-pixel one.
void useWindowFont(QWidget &window) {
    QFont font = window.font();
    font.setPixelSize(11);
    window.setFont(font);
}

QImage grabbed(QWidget &widget, const QRect &part) {
    return widget.grab(part).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage onScreen(QWidget &window) {
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// ---- Row places ----

TEST(RowPanels, RowsStackFromTheTopAndHiddenRowsLeaveTheStack) {
    ChannelTexts texts(kRowHeight);
    texts.setGeometry(0, 0, 96, 1090);
    for (int row = 0; row < 64; ++row) {
        EXPECT_EQ(texts.rowRect(row), QRect(1, 1 + 17 * row, 94, 17)) << row;
    }
    texts.setRowHeight(10, 1);
    texts.setRowHidden(11, true);
    EXPECT_EQ(texts.rowRect(10), QRect(1, 171, 94, 1));
    EXPECT_TRUE(texts.isRowHidden(11));
    EXPECT_TRUE(texts.rowRect(11).isEmpty());
    EXPECT_TRUE(texts.rowScreenRect(11).isEmpty());
    EXPECT_EQ(texts.rowRect(12), QRect(1, 172, 94, 17)) << "straight below the collapsed row";
    texts.setRowHidden(11, false);
    texts.setRowHeight(10, 17);
    EXPECT_EQ(texts.rowRect(11), QRect(1, 188, 94, 17));
    EXPECT_EQ(texts.rowRect(63), QRect(1, 1 + 17 * 63, 94, 17));

    texts.setGeometry(0, 0, 120, 1090);
    EXPECT_EQ(texts.rowRect(0), QRect(1, 1, 118, 17)) << "rows take the full inner width";
}

TEST(RowPanels, RefusesRowsOutsideTheChannelsAndNegativeHeights) {
    ChannelTexts texts(kRowHeight);
    ChannelBars bars(kRowHeight);
    EXPECT_THROW(texts.setText(64, QStringLiteral("x")), std::out_of_range);
    EXPECT_THROW(texts.setTextUtf8(-1, "x"), std::out_of_range);
    EXPECT_THROW((void)texts.text(64), std::out_of_range);
    EXPECT_THROW(bars.setValue(64, 1), std::out_of_range);
    EXPECT_THROW((void)bars.value(INT_MIN), std::out_of_range);
    EXPECT_THROW((void)bars.rowRect(64), std::out_of_range);
    EXPECT_THROW(bars.setRowHidden(-1, true), std::out_of_range);
    EXPECT_THROW(bars.setRowHeight(3, -1), std::invalid_argument);
    EXPECT_THROW(ChannelBars(-17), std::invalid_argument);
    EXPECT_EQ(bars.rowRect(3).height(), 17) << "a refused height changes nothing";
}

// ---- Limits and value ----

enum class Op { Minimum, Maximum, Value };

struct LimitStep {
    Op op;
    int argument;
    int minimum, maximum, value; // after the step
};

TEST(ChannelBars, RefuseCrossedLimitsAndClampTheirValue) {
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
    ChannelBars bars(kRowHeight);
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
    // ±10 V, then 0..1 V: the bar ends 0..1000 at its channel number.
    ChannelBars bars(kRowHeight);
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
            const int channel = (from * 16 + to) % voltview::kChannelCount;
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

// ---- State is readable at once ----

TEST(ChannelTexts, StateIsReadableImmediately) {
    ChannelTexts texts(kRowHeight);
    texts.setText(3, QStringLiteral("Ch 3"));
    EXPECT_EQ(texts.text(3), QStringLiteral("Ch 3"));
    texts.setTextUtf8(3, "Ch 3: -1.250");
    EXPECT_EQ(texts.text(3), QStringLiteral("Ch 3: -1.250"));
    const QString held = texts.text(3); // shares the row's buffer until the next rewrite
    texts.setTextUtf8(3, "Ch 3: -1.375");
    EXPECT_EQ(held, QStringLiteral("Ch 3: -1.250"));
    EXPECT_EQ(texts.text(3), QStringLiteral("Ch 3: -1.375"));
    texts.setTextUtf8(3, "Ch 3: 1\xD9\xAB"
                         "250"); // a non-ASCII separator (U+066B)
    EXPECT_EQ(texts.text(3), QStringLiteral("Ch 3: 1") + QChar(0x066B) + QStringLiteral("250"));
    EXPECT_EQ(texts.text(4), QString()) << "other rows are untouched";
}

TEST(ChannelTexts, SetTextForgetsTheBytesOfTheLastSetTextUtf8) {
    ChannelTexts texts(kRowHeight);
    texts.setTextUtf8(1, "Ch 1: 0.500");
    texts.setText(1, QStringLiteral("Ch 1"));
    texts.setTextUtf8(1, "Ch 1: 0.500"); // the same bytes as before, yet a different text now
    EXPECT_EQ(texts.text(1), QStringLiteral("Ch 1: 0.500"));
    texts.setTextUtf8(1, "");
    EXPECT_EQ(texts.text(1), QString());
}

// ---- What a change repaints, and when ----

// Records the paint events a widget receives.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget *widget) { widget->installEventFilter(this); }
    std::vector<QRect> rects;     // each event's bounding rectangle
    std::vector<QRegion> regions; // and its region

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            rects.push_back(static_cast<QPaintEvent *>(event)->rect());
            regions.push_back(static_cast<QPaintEvent *>(event)->region());
        }
        return false;
    }
};

// The rows as the window lays them out, all 64 in view: a text panel 96 wide
// (rows 94 x 17) and a bar panel 104 wide (bars 102 x 17, inner width 100).
// Every bar holds 0..10000.
class ShownRows : public ::testing::Test {
protected:
    void SetUp() override {
        useWindowFont(window);
        window.resize(210, 1100);
        texts = new ChannelTexts(kRowHeight, &window);
        texts->setGeometry(0, 0, 96, 1090);
        bars = new ChannelBars(kRowHeight, &window);
        bars->setGeometry(96, 0, 104, 1090);
        for (int row = 0; row < 64; ++row) {
            texts->setText(row, QStringLiteral("Ch %1: 1.234").arg(row));
            bars->setMaximum(row, 10000);
        }
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
        ASSERT_FALSE(voltview::hasPendingRowPaints());
        textPaints = std::make_unique<PaintLog>(texts);
        barPaints = std::make_unique<PaintLog>(bars);
    }

    static QRect rowBand(int row) { return {0, 1 + 17 * row, 1000, 17}; }

    QWidget window;
    ChannelTexts *texts = nullptr;
    ChannelBars *bars = nullptr;
    std::unique_ptr<PaintLog> textPaints;
    std::unique_ptr<PaintLog> barPaints;
};

TEST_F(ShownRows, AnUnchangedTextOrFillSchedulesNothing) {
    texts->setText(12, QStringLiteral("Ch 12: 1.234"));
    texts->setTextUtf8(12, "Ch 12: 1.234");
    bars->setValue(12, 30); // 0.3 px of fill: still none
    EXPECT_EQ(bars->value(12), 30);
    if (!QAccessible::isActive()) {
        EXPECT_FALSE(voltview::hasPendingRowPaints()); // no pacer timer runs
    }                                                  // else the new value waits for its announcement
    settle();
    EXPECT_TRUE(textPaints->rects.empty());
    EXPECT_TRUE(barPaints->rects.empty());
}

TEST_F(ShownRows, ABarRepaintsOnlyTheStripBetweenItsOldAndNewFill) {
    // Row 12's bar: x from 1 in the panel, its fill from 2; its inside from
    // the line below its top border, 15 lines high.
    const int top = 1 + 17 * 12 + 1;
    bars->setValue(12, 5000); // fill 0 -> 50 px
    EXPECT_TRUE(voltview::hasPendingRowPaints());
    settle();
    ASSERT_EQ(barPaints->regions.size(), 1u);
    EXPECT_EQ(barPaints->regions[0], QRegion(2, top, 50, 15));
    bars->setValue(12, 7500); // 50 -> 75
    settle();
    ASSERT_EQ(barPaints->regions.size(), 2u);
    EXPECT_EQ(barPaints->regions[1], QRegion(52, top, 25, 15));
    bars->setValue(12, 2000); // 75 -> 20
    settle();
    ASSERT_EQ(barPaints->regions.size(), 3u);
    EXPECT_EQ(barPaints->regions[2], QRegion(22, top, 55, 15));
    EXPECT_FALSE(voltview::hasPendingRowPaints());
    EXPECT_TRUE(textPaints->rects.empty());
}

// Over the lines of the bars' insides: a row's text and bar changes share a band.
TEST_F(ShownRows, ATextRepaintsWhereItChanged) {
    const QRect box = texts->rowRect(12);
    texts->setText(12, QStringLiteral("Ch 12: 1.239")); // same width: only the last digit differs
    settle();
    ASSERT_EQ(textPaints->rects.size(), 1u);
    const QRect lastDigit = textPaints->rects[0];
    EXPECT_EQ(lastDigit.top(), box.top() + 1);
    EXPECT_EQ(lastDigit.height(), box.height() - 2);
    EXPECT_GT(lastDigit.left(), box.center().x());
    EXPECT_LT(lastDigit.width(), box.width() / 4);

    texts->setText(12, QStringLiteral("Ch 12: -1.239")); // wider: the whole text moves
    settle();
    ASSERT_EQ(textPaints->rects.size(), 2u);
    EXPECT_LT(textPaints->rects[1].left(), box.left() + box.width() / 4);
    EXPECT_GT(textPaints->rects[1].right(), box.left() + box.width() * 3 / 4);
    EXPECT_EQ(textPaints->rects[1].height(), box.height() - 2);
}

TEST_F(ShownRows, ManyChangesToManyRowsWithinAFramePaintOncePerPanel) {
    for (int i = 1; i <= 100; ++i) {
        for (int row = 0; row < 64; ++row) {
            bars->setValue(row, i * 100 - row);
            texts->setText(row, QStringLiteral("Ch %1: %2").arg(row).arg(i));
        }
    }
    settle();
    ASSERT_EQ(barPaints->regions.size(), 1u);
    ASSERT_EQ(textPaints->regions.size(), 1u);
    for (int row = 0; row < 64; ++row) {
        EXPECT_EQ(bars->value(row), 10000 - row);
        EXPECT_EQ(texts->text(row), QStringLiteral("Ch %1: 100").arg(row));
        // Each row's change, and only within the row: one band per row.
        EXPECT_EQ((barPaints->regions[0] & rowBand(row)).rectCount(), 1) << row;
        EXPECT_EQ((textPaints->regions[0] & rowBand(row)).rectCount(), 1) << row;
    }
}

TEST_F(ShownRows, ContinuousChangesPaintAtMostOncePerFrame) {
    QElapsedTimer clock;
    clock.start();
    int i = 0;
    while (clock.elapsed() < 300) {
        ++i;
        for (int row = 0; row < 64; row += 9) {
            bars->setValue(row, i % 2 == 0 ? 9000 : 1000);
            texts->setText(row, QStringLiteral("Ch %1: %2").arg(row).arg(i));
        }
        QCoreApplication::processEvents(); // a message loop handling one message after another
    }
    const qint64 elapsed = clock.elapsed();
    settle();
    const auto frames = static_cast<std::size_t>(elapsed / 16 + 3);
    EXPECT_GT(i, 100);
    EXPECT_LE(barPaints->rects.size(), frames);
    EXPECT_LE(textPaints->rects.size(), frames);
    EXPECT_GE(barPaints->rects.size(), 5u);
}

TEST_F(ShownRows, AChangeAndItsUndoWithinAFramePaintNothing) {
    bars->setValue(12, 5000);
    bars->setValue(12, 0);
    texts->setText(12, QStringLiteral("x"));
    texts->setText(12, QStringLiteral("Ch 12: 1.234"));
    settle();
    EXPECT_TRUE(barPaints->rects.empty());
    EXPECT_TRUE(textPaints->rects.empty());
}

// What the window shows after many partial repaints is what a whole repaint draws.
TEST_F(ShownRows, PartialRepaintsLeaveTheSamePixelsAsAWholeRepaint) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> value(-500, 10500);
    std::uniform_real_distribution<double> volts(-10, 10);
    std::uniform_int_distribution<int> someRow(0, 63);
    for (int round = 0; round < 40; ++round) {
        for (int n = 0; n < 24; ++n) {
            const int row = someRow(random);
            bars->setValue(row, value(random));
            // Now and then ink above and below the digits' lines: accents, a descender.
            const std::string end = n % 5 == 0 ? " \xC3\x89g\xC3\x85" : "";
            texts->setTextUtf8(row, "Ch " + std::to_string(row) + ": " +
                                        voltview::voltsText(volts(random), 3) + end);
        }
        if (round % 3 == 0) {
            bars->setValue(5, value(random)); // sometimes twice within a frame
        }
        voltview::flushPendingRowPaints();
        if (round % 5 == 0) {
            bars->setValue(7, value(random)); // a change between the hand-over and its paint
        }
        QCoreApplication::processEvents();
        if (round % 7 == 0) {
            window.update(); // sometimes a whole repaint between partial ones
            QCoreApplication::processEvents();
        }
    }
    settle();
    const QImage screen = onScreen(window);
    const QImage whole = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(screen.size(), whole.size());
    EXPECT_TRUE(screen == whole);
}

// A change whose ink reaches beyond the lines of the bars' insides repaints
// the whole row (in a font large enough for accents and descenders to reach
// there).
TEST_F(ShownRows, ChangesWithInkBeyondTheBarsInsidesRepaintTheWholeRow) {
    QFont large = texts->font();
    large.setPixelSize(16);
    texts->setFont(large);
    settle();
    const QString tall = QString::fromUtf8("Ch 9: \u00C9\u00C5 1.2"); // accents over capitals
    const QString deep = QStringLiteral("Ch 9: gjpq 1.2");            // descenders
    const QString plain = QStringLiteral("Ch 9: 12.345");
    const QString steps[] = {tall, plain, deep, plain, tall, deep, plain};
    for (const QString &text : steps) {
        texts->setText(9, text);
        settle();
        const QRect row = texts->rowRect(9).translated(texts->pos());
        const QImage screen = onScreen(window).copy(row);
        const QImage whole = window.grab(row).toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(screen == whole) << text.toStdString();
    }
}

// Rows scrolled out of view are not repainted, yet show their latest state
// when they scroll back in.
TEST(RowPanels, RowsOutOfViewSkipPaintingAndAreRightWhenScrolledIn) {
    QScrollArea area;
    useWindowFont(area);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    content->resize(200, 1090);
    auto *texts = new ChannelTexts(kRowHeight, content);
    texts->setGeometry(0, 0, 96, 1090);
    auto *bars = new ChannelBars(kRowHeight, content);
    bars->setGeometry(96, 0, 104, 1090);
    for (int c = 0; c < voltview::kChannelCount; ++c) {
        texts->setText(c, QStringLiteral("Ch %1").arg(c));
        ChannelBars::Bar bar = bars->bar(c);
        voltview::applyBarScale(bar, voltview::rangeCode(1, false), c);
    }
    area.setWidget(content);
    area.resize(230, 120); // rows 0..6 in view
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    settle();
    PaintLog textPaints(texts);
    PaintLog barPaints(bars);
    for (int c = 0; c < voltview::kChannelCount; ++c) {
        texts->setTextUtf8(c, "Ch " + std::to_string(c) + ": " + voltview::voltsText(c / 10.0 - 3.0, 3));
        bars->setValue(c, c * 300 - 9000);
    }
    settle();
    ASSERT_EQ(textPaints.regions.size(), 1u);
    ASSERT_EQ(barPaints.regions.size(), 1u);
    const int inView = (120 + 16) / 17 + 1; // rows that meet the viewport
    EXPECT_LE(textPaints.rects[0].bottom(), 1 + 17 * inView) << "only rows in view are handed over";
    EXPECT_LE(barPaints.rects[0].bottom(), 1 + 17 * inView);
    EXPECT_EQ((barPaints.regions[0] & QRect(0, 1 + 17 * 2, 200, 17)).rectCount(), 1) << "row 2 is";

    // Scrolled a few pixels at a time, as a wheel does: each step paints only
    // the newly exposed strip of the rows coming into view.
    for (int y = 0; y <= 17 * 48; y += 7) {
        area.verticalScrollBar()->setValue(y);
        QCoreApplication::processEvents();
    }
    settle();
    EXPECT_TRUE(std::any_of(barPaints.regions.begin(), barPaints.regions.end(),
                            [&](const QRegion &region) { return region.intersects(bars->rowRect(50)); }));
    const QImage screen = onScreen(area);
    const QImage whole = area.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(screen.size(), whole.size());
    EXPECT_TRUE(screen == whole);
}

// ---- What they draw ----

int filledPixels(const QImage &image, QRgb fill) {
    const int y = image.height() / 2;
    int count = 0;
    for (int x = 0; x < image.width(); ++x) {
        count += image.pixel(x, y) == fill ? 1 : 0;
    }
    return count;
}

TEST(ChannelBars, FillFromTheLeftInProportion) {
    QWidget window;
    auto *bars = new ChannelBars(kRowHeight, &window);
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
        voltview::flushPendingRowPaints();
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
    QWidget window;
    window.resize(210, 1100);
    auto *bars = new ChannelBars(kRowHeight, &window);
    bars->setGeometry(0, 0, 204, 1090);
    bars->setMaximum(2, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle();
    const QRgb fill = bars->palette().color(QPalette::Highlight).rgb();
    bars->setValue(2, 100);
    EXPECT_EQ(filledPixels(grabbed(*bars, bars->rowRect(2)), fill), 0);
    voltview::flushPendingRowPaints();
    EXPECT_EQ(filledPixels(grabbed(*bars, bars->rowRect(2)), fill), 100);
}

// The texts are drawn from cached glyphs; they must look as a centred stock
// label in the same font would.
TEST(ChannelTexts, DrawTheirTextsAsACentredStockLabelDoes) {
    QWidget window;
    useWindowFont(window);
    auto *texts = new ChannelTexts(kRowHeight, &window);
    texts->setGeometry(0, 0, 96, 1090);
    auto *stock = new QLabel(&window);
    stock->setFont(texts->font());
    stock->setAlignment(Qt::AlignCenter);
    stock->setGeometry(0, 0, 94, 17);
    const QString samples[] = {
        QStringLiteral("Ch 0"),
        QStringLiteral("Ch 63: -10.000"),
        QStringLiteral("Ch 63: -10.0000 V"),
        QStringLiteral("Ch 7: 0.0313 V"),
        QStringLiteral("Ch 9: nan"),
        QStringLiteral("Ch 9: -inf V"),
        QStringLiteral("Ch 1: 2,500"),
        QStringLiteral("Ch 1: 1") + QChar(0x066B) + QStringLiteral("5"), // drawn through the text layout
    };
    int row = 0;
    for (const QString &text : samples) {
        texts->setText(row, text);
        voltview::flushPendingRowPaints();
        stock->setText(text);
        const QImage ours = grabbed(*texts, texts->rowRect(row));
        const QImage theirs = stock->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(ours == theirs) << text.toStdString();

        // Roughly centred: the ink's middle lies near the row's middle.
        const QRgb background = ours.pixel(0, 0);
        int left = ours.width(), right = -1, top = ours.height(), bottom = -1;
        for (int y = 0; y < ours.height(); ++y) {
            for (int x = 0; x < ours.width(); ++x) {
                if (ours.pixel(x, y) != background) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        ASSERT_GE(right, left) << "no text drawn: " << text.toStdString();
        EXPECT_NEAR((left + right) / 2.0, (ours.width() - 1) / 2.0, 2.5) << text.toStdString();
        EXPECT_NEAR((top + bottom) / 2.0, (ours.height() - 1) / 2.0, 2.5) << text.toStdString();
        ++row;
    }
}

// A collapsed row shows a 1-pixel slice of its text and nothing beyond; a
// hidden row shows nowhere; the panel's background fills what no row covers.
TEST(RowPanels, CollapsedAndHiddenRowsPaintNothingOutsideTheirPlace) {
    QWidget window;
    useWindowFont(window);
    auto *texts = new ChannelTexts(kRowHeight, &window);
    texts->setGeometry(0, 0, 96, 1090);
    auto *bars = new ChannelBars(kRowHeight, &window);
    bars->setGeometry(96, 0, 104, 1090);
    for (int row = 0; row < 64; ++row) {
        texts->setText(row, QStringLiteral("Ch 6: -10.000"));
        bars->setMaximum(row, 10);
        bars->setValue(row, 5);
    }
    for (int row = 32; row < 64; ++row) {
        texts->setRowHeight(row, 1);
        bars->setRowHeight(row, 1);
    }
    texts->setRowHidden(62, true);
    bars->setRowHidden(62, true);
    voltview::flushPendingRowPaints();
    const QImage image = window.grab(QRect(0, 0, 200, 1090)).toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = texts->palette().color(QPalette::Window).rgb();
    // Rows 32..61 and 63: y = 545..574 and 575; below them only the background.
    const int below = 1 + 17 * 32 + 31;
    for (int y = below; y < 1089; ++y) {
        for (int x = 1; x < 199; ++x) {
            if (x == 95 || x == 96) {
                continue; // the panels' frames
            }
            ASSERT_EQ(image.pixel(x, y), background) << x << "," << y;
        }
    }
    // Row 31 keeps its own pixels: the same as row 30, with no collapsed row
    // next to it.
    const QImage lonely = window.grab(QRect(0, 1 + 17 * 30, 200, 17)).toImage();
    const QImage last = window.grab(QRect(0, 1 + 17 * 31, 200, 17)).toImage();
    EXPECT_TRUE(lonely.convertToFormat(QImage::Format_RGB32) == last.convertToFormat(QImage::Format_RGB32));
}

// A collapsed row is a 1-pixel label and bar: the line of its text that a
// stock label of that height shows, and a bar with no inside, its frame alone.
// Changes to collapsed rows and their neighbours repaint only that, in place.
TEST(RowPanels, CollapsedRowsShowOneLineOfTheirOwnRow) {
    QWidget window;
    useWindowFont(window);
    window.resize(200, 1090);
    auto *texts = new ChannelTexts(kRowHeight, &window);
    texts->setGeometry(0, 0, 96, 1090);
    auto *bars = new ChannelBars(kRowHeight, &window);
    bars->setGeometry(96, 0, 104, 1090);
    auto *stock = new QLabel(&window);
    stock->setFont(texts->font());
    stock->setAlignment(Qt::AlignCenter);
    stock->setGeometry(0, 0, 94, 1);
    stock->hide();
    for (int row = 0; row < 64; ++row)
        bars->setMaximum(row, 10000);
    for (int row = 32; row < 64; ++row) {
        texts->setRowHeight(row, 1);
        bars->setRowHeight(row, 1);
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    std::mt19937 random(3);
    std::uniform_real_distribution<double> volts(-10, 10);
    std::uniform_int_distribution<int> value(0, 10000);
    for (int round = 0; round < 6; ++round) {
        for (int row = 28; row < 64; ++row) {
            texts->setTextUtf8(row, "Ch " + std::to_string(row) + ": " +
                                        voltview::voltsText(volts(random), 4) + " V");
            bars->setValue(row, value(random));
        }
        settle();
    }
    const QImage screen = onScreen(window);
    const QImage whole = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(screen.size(), whole.size());
    EXPECT_TRUE(screen == whole) << "partial repaints leave what a whole repaint draws";
    const QRgb frame = bars->palette().color(QPalette::Mid).rgb();
    for (int row = 32; row < 64; ++row) {
        const QRect text = texts->rowRect(row);
        ASSERT_EQ(text.height(), 1);
        stock->setText(texts->text(row));
        const QImage theirs = stock->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(screen.copy(text.translated(texts->pos())) == theirs) << row;
        const QRect bar = bars->rowRect(row).translated(bars->pos());
        for (int x = bar.left(); x <= bar.right(); ++x)
            ASSERT_EQ(screen.pixel(x, bar.top()), frame) << row << " at " << x;
    }
}

// The widest texts the programs write: voltscan's with four decimals and " V",
// voltstream's with three, and a row's idle text. Each fits its 94-pixel row in
// the panel's font at 1x and at 2x (and the test runs again on a screen of
// device pixel ratio 2): measured, and with no ink cut at either end.
TEST(RowTextFit, TheWidestRowTextsFitTheirRow) {
    QWidget window;
    useWindowFont(window);
    auto *texts = new ChannelTexts(kRowHeight, &window);
    texts->setGeometry(0, 0, 96, 1090);
    constexpr int row = 63;
    const QRect box = texts->rowRect(row);
    ASSERT_EQ(box.width(), 94);
    const std::string widest[] = {"Ch 63: " + voltview::voltsText(-10.0, 4) + " V",
                                  "Ch 63: " + voltview::voltsText(-10.0, 3), "Ch 63"};
    const QFontMetricsF metrics(texts->font());
    std::printf("[   NOTE   ] row font: %s, stretch %d, screen ratio %.1f\n",
                qPrintable(QFontInfo(texts->font()).family()), texts->font().stretch(),
                window.devicePixelRatioF());
    const QRgb background = texts->palette().color(QPalette::Window).rgb();
    for (const std::string &utf8 : widest) {
        const QString text = QString::fromStdString(utf8);
        SCOPED_TRACE(utf8);
        EXPECT_LE(metrics.horizontalAdvance(text), box.width());
        EXPECT_LE(metrics.boundingRect(text).width(), box.width());
        texts->setTextUtf8(row, utf8);
        voltview::flushPendingRowPaints();
        for (const qreal ratio : {1.0, 2.0}) {
            QImage image(box.size() * ratio, QImage::Format_RGB32);
            image.setDevicePixelRatio(ratio);
            texts->render(&image, QPoint(), QRegion(box));
            int left = image.width();
            int right = -1;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (image.pixel(x, y) != background) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
                }
            }
            ASSERT_GE(right, left) << "no text drawn at " << ratio << "x";
            EXPECT_GT(left, 0) << "cut at the left at " << ratio << "x";
            EXPECT_LT(right, image.width() - 1) << "cut at the right at " << ratio << "x";
        }
    }
}

// The panels fill straight into a 32-bit image where they can: the same
// pixels as the painter's own fills, which a clip of the painter's own asks
// for, at 1x and 2x.
TEST(RowPanels, FillStraightIntoAnImageAsThePainterWould) {
    QWidget window;
    useWindowFont(window);
    window.resize(210, 1100);
    auto *texts = new ChannelTexts(kRowHeight, &window);
    texts->setGeometry(0, 0, 96, 1090);
    auto *bars = new ChannelBars(kRowHeight, &window);
    bars->setGeometry(96, 0, 104, 1090);
    for (int row = 0; row < 64; ++row) {
        texts->setText(row, QStringLiteral("Ch %1: %2").arg(row).arg(row * 0.37 - 9, 0, 'f', 3));
        bars->setMaximum(row, 63);
        bars->setValue(row, row);
    }
    texts->setRowHeight(40, 1);
    bars->setRowHeight(40, 1);
    texts->setRowHidden(41, true);
    bars->setRowHidden(41, true);
    voltview::flushPendingRowPaints();
    for (const qreal ratio : {1.0, 2.0}) {
        QImage straight(window.size() * ratio, QImage::Format_RGB32);
        straight.setDevicePixelRatio(ratio);
        straight.fill(Qt::black);
        window.render(&straight);
        QImage painted(straight.size(), QImage::Format_RGB32);
        painted.setDevicePixelRatio(ratio);
        painted.fill(Qt::black);
        {
            QPainter painter(&painted);
            painter.setClipRect(window.rect());
            window.render(&painter);
        }
        EXPECT_TRUE(straight == painted) << ratio << "x";
    }
}

// ---- Accessibility ----

TEST(RowPanels, ReadAsOneLabelAndOneProgressBarPerRow) {
    QWidget window;
    useWindowFont(window);
    window.resize(210, 1100);
    auto *texts = new ChannelTexts(kRowHeight, &window);
    texts->setGeometry(0, 0, 96, 1090);
    texts->setAccessibleName(QStringLiteral("Channel values"));
    auto *bars = new ChannelBars(kRowHeight, &window);
    bars->setGeometry(96, 0, 104, 1090);
    voltview::installChannelRowAccessibility(); // again: harmless
    texts->setText(5, QStringLiteral("Ch 5: 1.250"));
    ChannelBars::Bar bar = bars->bar(5);
    voltview::applyBarScale(bar, voltview::rangeCode(3, false), 5);
    bar.setValue(1250);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QAccessibleInterface *textPanel = QAccessible::queryAccessibleInterface(texts);
    ASSERT_NE(textPanel, nullptr);
    EXPECT_EQ(textPanel->role(), QAccessible::Border) << "as the plain frame it replaces";
    EXPECT_EQ(textPanel->text(QAccessible::Name), QStringLiteral("Channel values"));
    ASSERT_EQ(textPanel->childCount(), 64);
    QAccessibleInterface *text = textPanel->child(5);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(textPanel->child(5), text) << "one interface per row";
    EXPECT_EQ(textPanel->indexOfChild(text), 5);
    EXPECT_EQ(text->parent(), textPanel);
    EXPECT_EQ(text->role(), QAccessible::StaticText);
    EXPECT_EQ(text->text(QAccessible::Name), QStringLiteral("Ch 5: 1.250"));
    texts->setText(5, QStringLiteral("Ch 5: 1.500"));
    EXPECT_EQ(text->text(QAccessible::Name), QStringLiteral("Ch 5: 1.500"));
    EXPECT_EQ(text->rect(), QRect(texts->mapToGlobal(QPoint(1, 1 + 17 * 5)), QSize(94, 17)));
    EXPECT_FALSE(text->state().invisible);
    EXPECT_EQ(text->window(), window.windowHandle());
    EXPECT_EQ(textPanel->childAt(text->rect().center().x(), text->rect().center().y()), text);

    QAccessibleInterface *barPanel = QAccessible::queryAccessibleInterface(bars);
    ASSERT_NE(barPanel, nullptr);
    ASSERT_EQ(barPanel->childCount(), 64);
    QAccessibleInterface *value = barPanel->child(5);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(barPanel->indexOfChild(text), -1) << "a row of the other panel";
    EXPECT_EQ(value->role(), QAccessible::ProgressBar);
    EXPECT_EQ(value->text(QAccessible::Name), QStringLiteral("Channel 5"));
    EXPECT_EQ(value->rect(), QRect(bars->mapToGlobal(QPoint(1, 1 + 17 * 5)), QSize(102, 17)));
    ASSERT_NE(value->valueInterface(), nullptr);
    EXPECT_EQ(value->valueInterface()->currentValue().toInt(), 1250);
    EXPECT_EQ(value->valueInterface()->minimumValue().toInt(), -5000);
    EXPECT_EQ(value->valueInterface()->maximumValue().toInt(), 5000);
    bar.setValue(99999);
    EXPECT_EQ(value->valueInterface()->currentValue().toInt(), 5000);
    EXPECT_EQ(value->text(QAccessible::Value), QStringLiteral("5000"));
    EXPECT_EQ(barPanel->child(64), nullptr);
    EXPECT_EQ(barPanel->child(-1), nullptr);

    bars->setRowHeight(5, 1);
    EXPECT_EQ(value->rect().height(), 1) << "a collapsed row reads as collapsed";
    bars->setRowHidden(5, true);
    EXPECT_TRUE(value->state().invisible);
    EXPECT_TRUE(value->rect().isEmpty());
    window.hide();
    EXPECT_TRUE(text->state().invisible) << "a hidden window shows no row";
    EXPECT_TRUE(text->rect().isEmpty());
}

TEST(RowPanels, RowInterfacesGoWithTheirPanel) {
    auto *texts = new ChannelTexts(kRowHeight);
    QAccessibleInterface *panel = QAccessible::queryAccessibleInterface(texts);
    ASSERT_NE(panel, nullptr);
    const QAccessible::Id row = QAccessible::uniqueId(panel->child(3));
    ASSERT_NE(QAccessible::accessibleInterface(row), nullptr);
    delete texts;
    EXPECT_EQ(QAccessible::accessibleInterface(row), nullptr);
}

std::vector<QAccessible::Event> announced;
std::vector<int> announcedRows;
void recordAnnouncement(QAccessibleEvent *event) {
    announced.push_back(event->type());
    if (QAccessibleInterface *row = event->accessibleInterface();
        row != nullptr && row->parent() != nullptr) {
        announcedRows.push_back(row->parent()->indexOfChild(row));
    }
}

// Under a platform with an accessibility bridge and a listening screen reader
// (xcb with AT-SPI) QAccessible::isActive() is true and the events reach the
// update handler. The offscreen platform has no bridge: there the panels are
// told to assume one, which shows that a new value with no visible change is
// still queued for its announcement, while Qt itself drops the events.
TEST(RowPanels, ChangesAreAnnouncedOncePerFrameWhileAccessibilityIsActive) {
    QWidget window;
    auto *texts = new ChannelTexts(kRowHeight, &window);
    auto *bars = new ChannelBars(kRowHeight, &window);
    bars->setGeometry(0, 0, 104, 1090);
    bars->setMaximum(5, 10000);
    settle();
    announced.clear();
    announcedRows.clear();
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(recordAnnouncement);
    QAccessible::isActive(); // brings up the platform's bridge, which may turn active once the loop runs
    settle();
    const bool bridge = QAccessible::isActive();
    if (!bridge) {
        std::printf("[   NOTE   ] no active accessibility bridge here: announcements are not observed\n");
    }
    voltview::detail::setAccessibilityAssumedActive(!bridge);

    bars->setValue(5, 10); // no visible change (0.1 px), but a new value to announce
    bars->setValue(5, 20);
    texts->setText(5, QStringLiteral("Ch 5: 0.020"));
    EXPECT_TRUE(voltview::hasPendingRowPaints());
    settle();
    EXPECT_FALSE(voltview::hasPendingRowPaints());
    if (bridge) {
        const auto count = [](QAccessible::Event type) {
            return std::count(announced.begin(), announced.end(), type);
        };
        EXPECT_EQ(count(QAccessible::ValueChanged), 1);
        EXPECT_EQ(count(QAccessible::NameChanged), 1);
        EXPECT_EQ(announcedRows, (std::vector<int>{5, 5}));
    }

    voltview::detail::setAccessibilityAssumedActive(false);
    QAccessible::installUpdateHandler(previous);
    announced.clear();
    if (!QAccessible::isActive()) {
        bars->setValue(5, 30);
        EXPECT_FALSE(voltview::hasPendingRowPaints())
            << "nothing is queued for a change nobody sees or hears";
    }
}

// ---- Lifetime ----

TEST(RowPanels, DeletingAQueuedPanelIsSafe) {
    QWidget window;
    window.resize(200, 1100);
    QPointer<ChannelTexts> texts = new ChannelTexts(kRowHeight, &window);
    QPointer<ChannelBars> bars = new ChannelBars(kRowHeight, &window);
    auto *survivor = new ChannelBars(kRowHeight, &window);
    survivor->setGeometry(96, 0, 104, 1090);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    texts->setText(1, QStringLiteral("Ch 1: 5.000"));
    bars->setValue(1, 50);
    survivor->setValue(2, 70);
    ASSERT_TRUE(voltview::hasPendingRowPaints());
    delete texts;
    delete bars;
    EXPECT_TRUE(voltview::hasPendingRowPaints()); // the survivor still waits
    settle();
    EXPECT_FALSE(voltview::hasPendingRowPaints());
    EXPECT_EQ(survivor->value(2), 70);

    survivor->setValue(2, 10);
    delete survivor; // the last queued panel: the pacer stops
    EXPECT_FALSE(voltview::hasPendingRowPaints());
    settle();
}

} // namespace
