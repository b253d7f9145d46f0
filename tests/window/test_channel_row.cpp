// The light channel-row widgets: bar limits and clamping, what a change
// repaints and when, what they draw, and what they tell a screen reader.

#include "window/ChannelRow.h"
#include "window/Numbers.h"
#include "window/Ranges.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using voltview::ChannelBar;
using voltview::ChannelLabel;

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

// ---- Limits and value ----

enum class Op { Minimum, Maximum, Value };

struct LimitStep {
    Op op;
    int argument;
    int minimum, maximum, value; // after the step
};

TEST(ChannelBar, RefusesCrossedLimitsAndClampsItsValue) {
    // One bar, one step after another, as the original control behaved.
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
    ChannelBar bar(0);
    EXPECT_EQ(bar.minimum(), 0);
    EXPECT_EQ(bar.maximum(), 100);
    EXPECT_EQ(bar.value(), 0);
    int index = 0;
    for (const LimitStep &step : steps) {
        switch (step.op) {
        case Op::Minimum:
            bar.setMinimum(step.argument);
            break;
        case Op::Maximum:
            bar.setMaximum(step.argument);
            break;
        case Op::Value:
            bar.setValue(step.argument);
            break;
        }
        EXPECT_EQ(bar.minimum(), step.minimum) << "step " << index;
        EXPECT_EQ(bar.maximum(), step.maximum) << "step " << index;
        EXPECT_EQ(bar.value(), step.value) << "step " << index;
        ++index;
    }
}

TEST(ChannelBar, BarScaleSwitchesBetweenAnyTwoCodes) {
    // ±10 V, then 0..1 V: the bar ends 0..1000 at its channel number.
    ChannelBar bar(37);
    voltview::applyBarScale(bar, voltview::rangeCode(1, false), 37);
    EXPECT_EQ(bar.minimum(), -10000);
    EXPECT_EQ(bar.maximum(), 10000);
    bar.setValue(-10000);
    voltview::applyBarScale(bar, voltview::rangeCode(6, false), 37);
    EXPECT_EQ(bar.minimum(), 0);
    EXPECT_EQ(bar.maximum(), 1000);
    EXPECT_EQ(bar.value(), 37);

    for (int from = 0; from < 16; ++from) {
        for (int to = 0; to < 16; ++to) {
            const int channel = (from * 16 + to) % voltview::kChannelCount;
            ChannelBar switched(channel);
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

TEST(ChannelRow, StateIsReadableImmediately) {
    ChannelLabel label;
    ChannelBar bar(3);
    label.setText(QStringLiteral("Ch 3"));
    EXPECT_EQ(label.text(), QStringLiteral("Ch 3"));
    label.setTextUtf8("Ch 3: -1.250");
    EXPECT_EQ(label.text(), QStringLiteral("Ch 3: -1.250"));
    label.setTextUtf8("Ch 3: 1\xD9\xAB"
                      "250"); // a non-ASCII separator (U+066B)
    EXPECT_EQ(label.text(), QStringLiteral("Ch 3: 1") + QChar(0x066B) + QStringLiteral("250"));
    bar.setMinimum(-10000);
    bar.setValue(-1250);
    EXPECT_EQ(bar.value(), -1250);
}

TEST(ChannelLabel, SetTextForgetsTheBytesOfTheLastSetTextUtf8) {
    ChannelLabel label;
    label.setTextUtf8("Ch 1: 0.500");
    label.setText(QStringLiteral("Ch 1"));
    label.setTextUtf8("Ch 1: 0.500"); // the same bytes as before, yet a different text now
    EXPECT_EQ(label.text(), QStringLiteral("Ch 1: 0.500"));
    label.setTextUtf8("");
    EXPECT_EQ(label.text(), QString());
}

// ---- What a change repaints, and when ----

// Records the paint events a widget receives.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget *widget) { widget->installEventFilter(this); }
    std::vector<QRect> rects;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            rects.push_back(static_cast<QPaintEvent *>(event)->rect());
        }
        return false;
    }
};

// A shown window with one row: a label 94 x 17 and a bar 102 x 17 (inner width 100).
class ShownRow : public ::testing::Test {
protected:
    void SetUp() override {
        QFont font = window.font();
        font.setPixelSize(11);
        window.setFont(font);
        window.resize(220, 40);
        label = new ChannelLabel(&window);
        label->setGeometry(1, 1, 94, 17);
        label->setText(QStringLiteral("Ch 12: 1.234"));
        bar = new ChannelBar(12, &window);
        bar->setGeometry(100, 1, 102, 17);
        bar->setMaximum(10000);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
        ASSERT_FALSE(voltview::hasPendingRowPaints());
        labelPaints = std::make_unique<PaintLog>(label);
        barPaints = std::make_unique<PaintLog>(bar);
    }

    QWidget window;
    ChannelLabel *label = nullptr;
    ChannelBar *bar = nullptr;
    std::unique_ptr<PaintLog> labelPaints;
    std::unique_ptr<PaintLog> barPaints;
};

TEST_F(ShownRow, AnUnchangedTextOrFillSchedulesNothing) {
    label->setText(QStringLiteral("Ch 12: 1.234"));
    label->setTextUtf8("Ch 12: 1.234");
    bar->setValue(30); // 0.3 px of fill: still none
    EXPECT_EQ(bar->value(), 30);
    if (!QAccessible::isActive()) {
        EXPECT_FALSE(voltview::hasPendingRowPaints()); // no pacer timer runs
    }                                                  // else the new value waits for its announcement
    settle();
    EXPECT_TRUE(labelPaints->rects.empty());
    EXPECT_TRUE(barPaints->rects.empty());
}

TEST_F(ShownRow, ABarRepaintsOnlyTheStripBetweenItsOldAndNewFill) {
    bar->setValue(5000); // fill 0 -> 50 px
    EXPECT_TRUE(voltview::hasPendingRowPaints());
    settle();
    ASSERT_EQ(barPaints->rects.size(), 1u);
    EXPECT_EQ(barPaints->rects[0], QRect(1, 0, 50, 17));
    bar->setValue(7500); // 50 -> 75
    settle();
    ASSERT_EQ(barPaints->rects.size(), 2u);
    EXPECT_EQ(barPaints->rects[1], QRect(51, 0, 25, 17));
    bar->setValue(2000); // 75 -> 20
    settle();
    ASSERT_EQ(barPaints->rects.size(), 3u);
    EXPECT_EQ(barPaints->rects[2], QRect(21, 0, 55, 17));
    EXPECT_FALSE(voltview::hasPendingRowPaints());
}

TEST_F(ShownRow, ALabelRepaintsWhereItsTextChanged) {
    label->setText(QStringLiteral("Ch 12: 1.239")); // same width: only the last digit differs
    settle();
    ASSERT_EQ(labelPaints->rects.size(), 1u);
    const QRect lastDigit = labelPaints->rects[0];
    EXPECT_GT(lastDigit.left(), label->width() / 2);
    EXPECT_LT(lastDigit.width(), label->width() / 4);
    EXPECT_EQ(lastDigit.height(), label->height());

    label->setText(QStringLiteral("Ch 12: -1.239")); // wider: the whole text moves
    settle();
    ASSERT_EQ(labelPaints->rects.size(), 2u);
    EXPECT_LT(labelPaints->rects[1].left(), label->width() / 4);
    EXPECT_GT(labelPaints->rects[1].right(), label->width() * 3 / 4);
}

TEST_F(ShownRow, ManyChangesWithinAFramePaintOnce) {
    for (int i = 1; i <= 100; ++i) {
        bar->setValue(i * 100);
        label->setText(QStringLiteral("Ch 12: %1").arg(i));
    }
    settle();
    EXPECT_EQ(barPaints->rects.size(), 1u);
    EXPECT_EQ(labelPaints->rects.size(), 1u);
    EXPECT_EQ(bar->value(), 10000);
    EXPECT_EQ(label->text(), QStringLiteral("Ch 12: 100"));
}

TEST_F(ShownRow, ContinuousChangesPaintAtMostOncePerFrame) {
    QElapsedTimer clock;
    clock.start();
    int i = 0;
    while (clock.elapsed() < 300) {
        bar->setValue(++i % 2 == 0 ? 9000 : 1000);
        label->setText(QStringLiteral("Ch 12: %1").arg(i));
        QCoreApplication::processEvents(); // a message loop handling one message after another
    }
    const qint64 elapsed = clock.elapsed();
    settle();
    const auto frames = static_cast<std::size_t>(elapsed / 16 + 3);
    EXPECT_GT(i, 100);
    EXPECT_LE(barPaints->rects.size(), frames);
    EXPECT_LE(labelPaints->rects.size(), frames);
    EXPECT_GE(barPaints->rects.size(), 5u);
}

TEST_F(ShownRow, AChangeAndItsUndoWithinAFramePaintNothing) {
    bar->setValue(5000);
    bar->setValue(0);
    label->setText(QStringLiteral("x"));
    label->setText(QStringLiteral("Ch 12: 1.234"));
    settle();
    EXPECT_TRUE(barPaints->rects.empty());
    EXPECT_TRUE(labelPaints->rects.empty());
}

// What the window shows after many partial repaints is what a whole repaint draws.
TEST_F(ShownRow, PartialRepaintsLeaveTheSamePixelsAsAWholeRepaint) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> value(-500, 10500);
    std::uniform_real_distribution<double> volts(-10, 10);
    for (int round = 0; round < 40; ++round) {
        bar->setValue(value(random));
        label->setTextUtf8("Ch 12: " + voltview::voltsText(volts(random), 3));
        if (round % 3 == 0) {
            bar->setValue(value(random)); // sometimes twice within a frame
        }
        voltview::flushPendingRowPaints();
        QCoreApplication::processEvents();
        if (round % 7 == 0) {
            window.update(); // sometimes a whole repaint between partial ones
            QCoreApplication::processEvents();
        }
    }
    settle();
    const QImage onScreen =
        window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage whole = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(onScreen.size(), whole.size());
    EXPECT_TRUE(onScreen == whole);
}

// Rows scrolled out of view are not repainted, yet show their latest state
// when they scroll back in.
TEST(ChannelRow, RowsOutOfViewSkipPaintingAndAreRightWhenScrolledIn) {
    QScrollArea area;
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    content->resize(200, 1090);
    std::vector<ChannelLabel *> labels;
    std::vector<ChannelBar *> bars;
    for (int c = 0; c < voltview::kChannelCount; ++c) {
        auto *label = new ChannelLabel(content);
        label->setGeometry(1, 1 + 17 * c, 94, 17);
        label->setText(QStringLiteral("Ch %1").arg(c));
        auto *bar = new ChannelBar(c, content);
        bar->setGeometry(97, 1 + 17 * c, 102, 17);
        voltview::applyBarScale(*bar, voltview::rangeCode(1, false), c);
        labels.push_back(label);
        bars.push_back(bar);
    }
    area.setWidget(content);
    area.resize(230, 120); // rows 0..6 in view
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    settle();
    PaintLog farLabel(labels[50]);
    PaintLog farBar(bars[50]);
    PaintLog nearBar(bars[2]);
    for (int c = 0; c < voltview::kChannelCount; ++c) {
        labels[static_cast<std::size_t>(c)]->setTextUtf8("Ch " + std::to_string(c) + ": " +
                                                         voltview::voltsText(c / 10.0 - 3.0, 3));
        bars[static_cast<std::size_t>(c)]->setValue(c * 300 - 9000);
    }
    settle();
    EXPECT_TRUE(farLabel.rects.empty());
    EXPECT_TRUE(farBar.rects.empty());
    EXPECT_EQ(nearBar.rects.size(), 1u);

    // Scrolled a few pixels at a time, as a wheel does: each step paints only
    // the newly exposed strip of the rows coming into view.
    for (int y = 0; y <= 17 * 48; y += 7) {
        area.verticalScrollBar()->setValue(y);
        QCoreApplication::processEvents();
    }
    settle();
    EXPECT_FALSE(farBar.rects.empty());
    const QImage onScreen =
        area.screen()->grabWindow(area.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage whole = area.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(onScreen.size(), whole.size());
    EXPECT_TRUE(onScreen == whole);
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

TEST(ChannelBar, FillsFromTheLeftInProportion) {
    QWidget window;
    auto *bar = new ChannelBar(0, &window);
    bar->setGeometry(0, 0, 202, 17); // inner width 200
    voltview::applyBarScale(*bar, voltview::rangeCode(1, false), 0);
    const QRgb fill = bar->palette().color(QPalette::Highlight).rgb();
    const QRgb empty = bar->palette().color(QPalette::Base).rgb();
    const QRgb border = bar->palette().color(QPalette::Mid).rgb();
    ASSERT_NE(fill, empty);
    struct Case {
        int value;
        int filled;
    };
    for (const Case c :
         {Case{-10000, 0}, Case{0, 100}, Case{10000, 200}, Case{-5000, 50}, Case{20000, 200}}) {
        bar->setValue(c.value);
        const QImage image = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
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

// The label draws its text from cached glyphs; it must look as the stock label would.
TEST(ChannelLabel, DrawsItsTextAsACentredStockLabelDoes) {
    QWidget window;
    QFont font = window.font();
    font.setPixelSize(11);
    window.setFont(font);
    auto *label = new ChannelLabel(&window);
    label->setGeometry(0, 0, 94, 17);
    auto *stock = new QLabel(&window);
    stock->setAlignment(Qt::AlignCenter);
    stock->setGeometry(0, 20, 94, 17);
    const QString texts[] = {
        QStringLiteral("Ch 0"),
        QStringLiteral("Ch 63: -10.000"),
        QStringLiteral("Ch 7: 0.0313"),
        QStringLiteral("Ch 9: nan"),
        QStringLiteral("Ch 9: -inf"),
        QStringLiteral("Ch 1: 2,500"),
        QStringLiteral("Ch 1: 1") + QChar(0x066B) + QStringLiteral("5"), // drawn through the text layout
    };
    for (const QString &text : texts) {
        label->setText(text);
        stock->setText(text);
        const QImage ours = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage theirs = stock->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(ours == theirs) << text.toStdString();

        // Roughly centred: the ink's middle lies near the label's middle.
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
    }
}

// ---- Accessibility ----

std::vector<QAccessible::Event> announced;
void recordAnnouncement(QAccessibleEvent *event) {
    announced.push_back(event->type());
}

TEST(ChannelRow, AccessibleInterfacesReadTheCurrentState) {
    QWidget window;
    auto *label = new ChannelLabel(&window);
    auto *bar = new ChannelBar(5, &window);
    voltview::installChannelRowAccessibility(); // again: harmless
    label->setText(QStringLiteral("Ch 5: 1.250"));
    voltview::applyBarScale(*bar, voltview::rangeCode(3, false), 5);
    bar->setValue(1250);

    QAccessibleInterface *text = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->role(), QAccessible::StaticText);
    EXPECT_EQ(text->text(QAccessible::Name), QStringLiteral("Ch 5: 1.250"));
    label->setText(QStringLiteral("Ch 5: 1.500"));
    EXPECT_EQ(text->text(QAccessible::Name), QStringLiteral("Ch 5: 1.500"));

    QAccessibleInterface *value = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->role(), QAccessible::ProgressBar);
    EXPECT_EQ(value->text(QAccessible::Name), QStringLiteral("Channel 5"));
    ASSERT_NE(value->valueInterface(), nullptr);
    EXPECT_EQ(value->valueInterface()->currentValue().toInt(), 1250);
    EXPECT_EQ(value->valueInterface()->minimumValue().toInt(), -5000);
    EXPECT_EQ(value->valueInterface()->maximumValue().toInt(), 5000);
    bar->setValue(99999);
    EXPECT_EQ(value->valueInterface()->currentValue().toInt(), 5000);
    EXPECT_EQ(value->text(QAccessible::Value), QStringLiteral("5000"));
}

// Under a platform with an accessibility bridge and a listening screen reader
// (xcb with AT-SPI) QAccessible::isActive() is true and the events reach the
// update handler. The offscreen platform has no bridge: there the widgets are
// told to assume one, which shows that a new value with no visible change is
// still queued for its announcement, while Qt itself drops the events.
TEST(ChannelRow, ChangesAreAnnouncedOncePerFrameWhileAccessibilityIsActive) {
    QWidget window;
    auto *label = new ChannelLabel(&window);
    auto *bar = new ChannelBar(5, &window);
    bar->setGeometry(0, 0, 102, 17);
    bar->setMaximum(10000);
    settle();
    announced.clear();
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(recordAnnouncement);
    QAccessible::isActive(); // brings up the platform's bridge, which may turn active once the loop runs
    settle();
    const bool bridge = QAccessible::isActive();
    if (!bridge) {
        std::printf("[   NOTE   ] no active accessibility bridge here: announcements are not observed\n");
    }
    voltview::detail::setAccessibilityAssumedActive(!bridge);

    bar->setValue(10); // no visible change (0.1 px), but a new value to announce
    bar->setValue(20);
    label->setText(QStringLiteral("Ch 5: 0.020"));
    EXPECT_TRUE(voltview::hasPendingRowPaints());
    settle();
    EXPECT_FALSE(voltview::hasPendingRowPaints());
    if (bridge) {
        const auto count = [](QAccessible::Event type) {
            return std::count(announced.begin(), announced.end(), type);
        };
        EXPECT_EQ(count(QAccessible::ValueChanged), 1);
        EXPECT_EQ(count(QAccessible::NameChanged), 1);
    }

    voltview::detail::setAccessibilityAssumedActive(false);
    QAccessible::installUpdateHandler(previous);
    announced.clear();
    if (!QAccessible::isActive()) {
        bar->setValue(30);
        EXPECT_FALSE(voltview::hasPendingRowPaints())
            << "nothing is queued for a change nobody sees or hears";
    }
}

// ---- Lifetime ----

TEST(ChannelRow, DeletingAQueuedWidgetIsSafe) {
    QWidget window;
    window.resize(200, 60);
    QPointer<ChannelLabel> label = new ChannelLabel(&window);
    QPointer<ChannelBar> bar = new ChannelBar(1, &window);
    auto *survivor = new ChannelBar(2, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    label->setText(QStringLiteral("Ch 1: 5.000"));
    bar->setValue(50);
    survivor->setValue(70);
    ASSERT_TRUE(voltview::hasPendingRowPaints());
    delete label;
    delete bar;
    EXPECT_TRUE(voltview::hasPendingRowPaints()); // the survivor still waits
    settle();
    EXPECT_FALSE(voltview::hasPendingRowPaints());
    EXPECT_EQ(survivor->value(), 70);

    survivor->setValue(10);
    delete survivor; // the last queued widget: the pacer stops
    EXPECT_FALSE(voltview::hasPendingRowPaints());
    settle();
}

TEST(ChannelRow, HasSensibleSizeHints) {
    QWidget window;
    QFont font = window.font();
    font.setPixelSize(11);
    window.setFont(font);
    auto *label = new ChannelLabel(&window);
    auto *bar = new ChannelBar(0, &window);
    EXPECT_GE(label->sizeHint().height(), 17);
    EXPECT_GT(label->sizeHint().width(), 40);
    EXPECT_GE(bar->sizeHint().height(), 17);
    EXPECT_GT(bar->sizeHint().width(), 40);
}

} // namespace
