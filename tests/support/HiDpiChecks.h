// What a window must look like at a device pixel ratio of 2: the same geometry in logical pixels, drawn
// with twice the pixels, bars with clean edges and text drawn at full resolution.
#pragma once

#include "window/MainWindow.h"

#include <QFrame>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

inline void expectCrispAtTwice(voltview::MainWindow &form) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_EQ(form.devicePixelRatio(), 2.0);
    EXPECT_EQ(form.size(), QSize(512, 268));
    EXPECT_EQ(form.controlPanel()->geometry(), QRect(0, 0, 129, 268));
    voltview::ChannelPanel &rows = *form.channelPanel();
    EXPECT_EQ(rows.labelRect(3), QRect(1, 1 + 17 * 3, 94, 17));

    // Bar 5 of 0..10000 at 5000: half its inner width filled, with a sharp edge.
    rows.barPanel()->setValue(5, 5000);
    rows.pacer().flushPendingPaints(); // a paint shows what was handed to Qt
    const QImage bar = rows.barPanel()->grab(rows.barRect(5)).toImage();
    ASSERT_EQ(bar.size(), rows.barRect(5).size() * 2);
    const int y = bar.height() / 2;
    const QRgb filled = bar.pixel(4, y);
    const QRgb empty = bar.pixel(bar.width() - 5, y);
    ASSERT_NE(filled, empty);
    for (int x = 2; x < bar.width() - 2; ++x)
        EXPECT_TRUE(bar.pixel(x, y) == filled || bar.pixel(x, y) == empty) << "a blurred edge at " << x;

    // Text drawn at device resolution, not drawn at 1x and scaled up: then every pair of pixel rows would
    // be the same.
    const QImage text = rows.textPanel()->grab(rows.labelRect(3)).toImage();
    ASSERT_EQ(text.size(), rows.labelRect(3).size() * 2);
    int distinctPairs = 0;
    for (int row = 0; row + 1 < text.height(); row += 2)
        for (int x = 0; x < text.width(); ++x)
            if (text.pixel(x, row) != text.pixel(x, row + 1)) {
                ++distinctPairs;
                break;
            }
    EXPECT_GT(distinctPairs, 2);
}

// Shown as the program shows it, the window lies wholly on its screen's available area, whatever the scale.
inline void expectWhollyOnItsScreen(voltview::MainWindow &form) {
    form.showCentred();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QRect area = form.screen()->availableGeometry();
    EXPECT_TRUE(area.contains(form.frameGeometry()))
        << "window " << form.frameGeometry().x() << "," << form.frameGeometry().y() << " "
        << form.frameGeometry().width() << "x" << form.frameGeometry().height() << " on a screen of "
        << area.width() << "x" << area.height();
    EXPECT_EQ(form.controlPanel()->width(), 129) << "the controls keep their width";
}
