// What the row panels' tests share: the pacer's settling, the window's font,
// grabs, a log of paint events and the rows as the window lays them out.
#pragma once

#include "window/rows/ChannelBars.h"
#include "window/rows/ChannelTexts.h"
#include "window/rows/RowPacer.h"

#include <QImage>
#include <QObject>
#include <QRect>
#include <QRegion>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace rowtests {

using voltview::ChannelBars;
using voltview::ChannelTexts;
using voltview::RowPacer;

constexpr int RowHeight = 17;

// Past one pacer frame (16 ms) and until nothing is queued, then once more
// through the event loop: every queued change has been painted by the end.
void settle(const RowPacer &pacer);

// The window's font: the layout is in pixels for an 11-pixel one.
void useWindowFont(QWidget &window);

QImage grabbed(QWidget &widget, const QRect &part);
QImage onScreen(QWidget &window);
// The pixels of `fill` along the middle line of `image`.
int filledPixels(const QImage &image, QRgb fill);

// Records the paint events a widget receives.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget *widget) { widget->installEventFilter(this); }
    std::vector<QRect> rects;     // each event's bounding rectangle
    std::vector<QRegion> regions; // and its region

protected:
    bool eventFilter(QObject *, QEvent *event) override;
};

// The rows as the window lays them out, all 64 in view: a text panel 96 wide
// (rows 94 x 17) and a bar panel 104 wide (bars 102 x 17, inner width 100).
// Every bar holds 0..10000.
class ShownRows : public ::testing::Test {
protected:
    void SetUp() override;

    static QRect rowBand(int row) { return {0, 1 + 17 * row, 1000, 17}; }

    RowPacer pacer;
    QWidget window;
    ChannelTexts *texts = nullptr;
    ChannelBars *bars = nullptr;
    std::unique_ptr<PaintLog> textPaints;
    std::unique_ptr<PaintLog> barPaints;
};

} // namespace rowtests
