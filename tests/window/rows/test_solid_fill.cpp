// The panels' solid fills, straight into an image where they can.

#include "tests/window/rows/RowTestSupport.h"

#include <QPainter>

namespace rowtests {
namespace {

// The panels fill straight into a 32-bit image where they can: the same
// pixels as the painter's own fills, which a clip of the painter's own asks
// for, at 1x and 2x.
TEST(RowPanels, FillStraightIntoAnImageAsThePainterWould) {
    RowPacer pacer;
    QWidget window;
    useWindowFont(window);
    window.resize(210, 1100);
    auto *texts = new ChannelTexts(pacer, RowHeight, &window);
    texts->setGeometry(0, 0, 96, 1090);
    auto *bars = new ChannelBars(pacer, RowHeight, &window);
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
    pacer.flushPendingPaints();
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

} // namespace
} // namespace rowtests
