// The pacer: a change is painted at most once a frame, nothing is queued for
// nothing, partial repaints add up to a whole one, and panels and pacers may go
// in any order.

#include "core/Numbers.h"
#include "tests/window/rows/RowTestSupport.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>

#include <memory>
#include <random>
#include <string>

namespace rowtests {
namespace {

TEST_F(ShownRows, AnUnchangedTextOrFillSchedulesNothing) {
    texts->setText(12, QStringLiteral("Ch 12: 1.234"));
    texts->setTextUtf8(12, "Ch 12: 1.234");
    bars->setValue(12, 30); // 0.3 px of fill: still none
    EXPECT_EQ(bars->value(12), 30);
    if (!QAccessible::isActive()) {
        EXPECT_FALSE(pacer.hasPendingPaints()); // no pacer timer runs
    }                                           // else the new value waits for its announcement
    settle(pacer);
    EXPECT_TRUE(textPaints->rects.empty());
    EXPECT_TRUE(barPaints->rects.empty());
}

TEST_F(ShownRows, ManyChangesToManyRowsWithinAFramePaintOncePerPanel) {
    for (int i = 1; i <= 100; ++i) {
        for (int row = 0; row < 64; ++row) {
            bars->setValue(row, i * 100 - row);
            texts->setText(row, QStringLiteral("Ch %1: %2").arg(row).arg(i));
        }
    }
    settle(pacer);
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

// Rewritten as fast as a message loop can, the rows paint at most once a 16 ms frame however slow the
// machine: the loop runs until they have painted ten times, and the frames that took are counted after.
TEST_F(ShownRows, ContinuousChangesPaintAtMostOncePerFrame) {
    QElapsedTimer clock;
    clock.start();
    int i = 0;
    while (barPaints->rects.size() < 10 && clock.elapsed() < 60'000) {
        ++i;
        for (int row = 0; row < 64; row += 9) {
            bars->setValue(row, i % 2 == 0 ? 9000 : 1000);
            texts->setText(row, QStringLiteral("Ch %1: %2").arg(row).arg(i));
        }
        QCoreApplication::processEvents(); // a message loop handling one message after another
    }
    const qint64 elapsed = clock.elapsed();
    settle(pacer);
    const auto frames = static_cast<std::size_t>(elapsed / 16 + 3);
    ASSERT_GE(barPaints->rects.size(), 10u) << "the rows painted while they were rewritten";
    EXPECT_LE(barPaints->rects.size(), frames);
    EXPECT_LE(textPaints->rects.size(), frames);
}

TEST_F(ShownRows, AChangeAndItsUndoWithinAFramePaintNothing) {
    bars->setValue(12, 5000);
    bars->setValue(12, 0);
    texts->setText(12, QStringLiteral("x"));
    texts->setText(12, QStringLiteral("Ch 12: 1.234"));
    settle(pacer);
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
        pacer.flushPendingPaints();
        if (round % 5 == 0) {
            bars->setValue(7, value(random)); // a change between the hand-over and its paint
        }
        QCoreApplication::processEvents();
        if (round % 7 == 0) {
            window.update(); // sometimes a whole repaint between partial ones
            QCoreApplication::processEvents();
        }
    }
    settle(pacer);
    const QImage screen = onScreen(window);
    const QImage whole = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(screen.size(), whole.size());
    EXPECT_TRUE(screen == whole);
}

// ---- Lifetime ----

TEST(RowPacers, DeletingAQueuedPanelIsSafe) {
    RowPacer pacer;
    QWidget window;
    window.resize(200, 1100);
    QPointer<ChannelTexts> texts = new ChannelTexts(pacer, RowHeight, &window);
    QPointer<ChannelBars> bars = new ChannelBars(pacer, RowHeight, &window);
    auto *survivor = new ChannelBars(pacer, RowHeight, &window);
    survivor->setGeometry(96, 0, 104, 1090);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    texts->setText(1, QStringLiteral("Ch 1: 5.000"));
    bars->setValue(1, 50);
    survivor->setValue(2, 70);
    ASSERT_TRUE(pacer.hasPendingPaints());
    delete texts;
    delete bars;
    EXPECT_TRUE(pacer.hasPendingPaints()); // the survivor still waits
    settle(pacer);
    EXPECT_FALSE(pacer.hasPendingPaints());
    EXPECT_EQ(survivor->value(2), 70);

    survivor->setValue(2, 10);
    delete survivor; // the last queued panel: the pacer stops
    EXPECT_FALSE(pacer.hasPendingPaints());
    settle(pacer);
}

// Each window's panels have a pacer of their own: flushing one hands over its
// own panels alone, and the other's still wait for their frame.
TEST(RowPacers, APacerHandsOverItsOwnPanelsAlone) {
    RowPacer ours;
    RowPacer theirs;
    QWidget window;
    window.resize(210, 1100);
    auto *ourBars = new ChannelBars(ours, RowHeight, &window);
    ourBars->setGeometry(0, 0, 104, 1090); // inner width 100: one pixel per unit of 0..100
    auto *theirBars = new ChannelBars(theirs, RowHeight, &window);
    theirBars->setGeometry(104, 0, 104, 1090);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ourBars->setValue(3, 60);
    EXPECT_TRUE(ours.hasPendingPaints());
    EXPECT_FALSE(theirs.hasPendingPaints());
    theirBars->setValue(3, 60);
    ours.flushPendingPaints();
    EXPECT_FALSE(ours.hasPendingPaints());
    EXPECT_TRUE(theirs.hasPendingPaints());
    const QRgb fill = ourBars->palette().color(QPalette::Highlight).rgb();
    EXPECT_EQ(filledPixels(grabbed(*ourBars, ourBars->rowRect(3)), fill), 60);
    EXPECT_EQ(filledPixels(grabbed(*theirBars, theirBars->rowRect(3)), fill), 0) << "not handed over yet";
    settle(theirs);
    EXPECT_EQ(filledPixels(grabbed(*theirBars, theirBars->rowRect(3)), fill), 60);
}

// A pacer that goes before its panels (as a window's goes before the panels
// its widget deletes) leaves them safe: they keep their state and queue
// nothing.
TEST(RowPacers, PanelsOutliveTheirPacerSafely) {
    QWidget window;
    auto pacer = std::make_unique<RowPacer>();
    auto *texts = new ChannelTexts(*pacer, RowHeight, &window);
    auto *bars = new ChannelBars(*pacer, RowHeight, &window);
    texts->setText(1, QStringLiteral("Ch 1: 5.000")); // queued when the pacer goes
    pacer.reset();
    texts->setText(1, QStringLiteral("Ch 1: 6.000"));
    bars->setValue(1, 50);
    EXPECT_EQ(texts->text(1), QStringLiteral("Ch 1: 6.000"));
    EXPECT_EQ(bars->value(1), 50);
    QTest::qWait(40);
    delete texts;
} // the bars go with the window

} // namespace
} // namespace rowtests
