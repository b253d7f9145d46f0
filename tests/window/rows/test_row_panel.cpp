// What both row panels share: row places, refusals, rows out of view, and
// collapsed and hidden rows.

#include "core/Numbers.h"
#include "core/Ranges.h"
#include "tests/window/rows/RowTestSupport.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <climits>
#include <random>
#include <stdexcept>
#include <string>

namespace rowtests {
namespace {

// ---- Row places ----

TEST(RowPanels, RowsStackFromTheTopAndHiddenRowsLeaveTheStack) {
    RowPacer pacer;
    ChannelTexts texts(pacer, RowHeight);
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
    RowPacer pacer;
    ChannelTexts texts(pacer, RowHeight);
    ChannelBars bars(pacer, RowHeight);
    EXPECT_THROW(texts.setText(64, QStringLiteral("x")), std::out_of_range);
    EXPECT_THROW(texts.setTextUtf8(-1, "x"), std::out_of_range);
    EXPECT_THROW((void)texts.text(64), std::out_of_range);
    EXPECT_THROW(bars.setValue(64, 1), std::out_of_range);
    EXPECT_THROW((void)bars.value(INT_MIN), std::out_of_range);
    EXPECT_THROW((void)bars.rowRect(64), std::out_of_range);
    EXPECT_THROW(bars.setRowHidden(-1, true), std::out_of_range);
    EXPECT_THROW(bars.setRowHeight(3, -1), std::invalid_argument);
    EXPECT_THROW(ChannelBars(pacer, -17), std::invalid_argument);
    EXPECT_EQ(bars.rowRect(3).height(), 17) << "a refused height changes nothing";
}

// Rows scrolled out of view are not repainted, yet show their latest state
// when they scroll back in.
TEST(RowPanels, RowsOutOfViewSkipPaintingAndAreRightWhenScrolledIn) {
    RowPacer pacer;
    QScrollArea area;
    useWindowFont(area);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    content->resize(200, 1090);
    auto *texts = new ChannelTexts(pacer, RowHeight, content);
    texts->setGeometry(0, 0, 96, 1090);
    auto *bars = new ChannelBars(pacer, RowHeight, content);
    bars->setGeometry(96, 0, 104, 1090);
    for (int c = 0; c < voltview::ChannelCount; ++c) {
        texts->setText(c, QStringLiteral("Ch %1").arg(c));
        ChannelBars::Bar bar = bars->bar(c);
        voltview::applyBarScale(bar, voltview::rangeCode(1, false), c);
    }
    area.setWidget(content);
    area.resize(230, 120); // rows 0..6 in view
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    settle(pacer);
    PaintLog textPaints(texts);
    PaintLog barPaints(bars);
    for (int c = 0; c < voltview::ChannelCount; ++c) {
        texts->setTextUtf8(c, "Ch " + std::to_string(c) + ": " + voltview::voltsText(c / 10.0 - 3.0, 3));
        bars->setValue(c, c * 300 - 9000);
    }
    settle(pacer);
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
    settle(pacer);
    EXPECT_TRUE(std::any_of(barPaints.regions.begin(), barPaints.regions.end(),
                            [&](const QRegion &region) { return region.intersects(bars->rowRect(50)); }));
    const QImage screen = onScreen(area);
    const QImage whole = area.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(screen.size(), whole.size());
    EXPECT_TRUE(screen == whole);
}

// A collapsed row shows a 1-pixel slice of its text and nothing beyond; a
// hidden row shows nowhere; the panel's background fills what no row covers.
TEST(RowPanels, CollapsedAndHiddenRowsPaintNothingOutsideTheirPlace) {
    RowPacer pacer;
    QWidget window;
    useWindowFont(window);
    auto *texts = new ChannelTexts(pacer, RowHeight, &window);
    texts->setGeometry(0, 0, 96, 1090);
    auto *bars = new ChannelBars(pacer, RowHeight, &window);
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
    pacer.flushPendingPaints();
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
    RowPacer pacer;
    QWidget window;
    useWindowFont(window);
    window.resize(200, 1090);
    auto *texts = new ChannelTexts(pacer, RowHeight, &window);
    texts->setGeometry(0, 0, 96, 1090);
    auto *bars = new ChannelBars(pacer, RowHeight, &window);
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
        settle(pacer);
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

} // namespace
} // namespace rowtests
