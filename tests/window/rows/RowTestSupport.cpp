/*
 * Runs Qt for a gtest binary and gives tests a shown window of 64 rows whose paint events are
 * recorded. ShownRows::SetUp hangs texts and bars on one pacer, waits for it to drain, and only
 * then creates the logs, so the opening paints stay out of them.
 */
#include "tests/window/rows/RowTestSupport.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace rowtests {

namespace {

// One QApplication for the whole run, on the offscreen platform unless told otherwise.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Must precede the QApplication, which picks its platform while being constructed; a value
        // already set wins.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    static inline char name_[] = "channel_row_tests";
    // QApplication keeps using argc and argv, so they are static and outlive it.
    static inline char *argv_[] = {name_, nullptr};
    static inline int argc_ = 1;
    std::unique_ptr<QApplication> app_;
};
// Registered before main runs; googletest owns and deletes the environment.
[[maybe_unused]] const auto *const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

void settle(const RowPacer &pacer) {
    QTest::qWait(40);
    // A timeout here is a non-fatal failure, so SetUp asserts the drained state again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !pacer.hasPendingPaints(); }, 2000));
    QTest::qWait(10);
}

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

// Samples the middle line only: height 20 reads y = 10. RGB32 pixels read back with alpha 255, so
// fill must be opaque.
int filledPixels(const QImage &image, QRgb fill) {
    const int y = image.height() / 2;
    int count = 0;
    for (int x = 0; x < image.width(); ++x) {
        count += image.pixel(x, y) == fill ? 1 : 0;
    }
    return count;
}

bool PaintLog::eventFilter(QObject *, QEvent *event) {
    if (event->type() == QEvent::Paint) {
        rects.push_back(static_cast<QPaintEvent *>(event)->rect());
        regions.push_back(static_cast<QPaintEvent *>(event)->region());
    }
    // False passes the event on, so the widget still paints.
    return false;
}

void ShownRows::SetUp() {
    useWindowFont(window);
    window.resize(210, 1100);
    texts = new ChannelTexts(pacer, RowHeight, &window);
    texts->setGeometry(0, 0, 96, 1090);
    bars = new ChannelBars(pacer, RowHeight, &window);
    bars->setGeometry(96, 0, 104, 1090);
    for (int row = 0; row < 64; ++row) {
        texts->setText(row, QStringLiteral("Ch %1: 1.234").arg(row));
        bars->setMaximum(row, 10000);
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle(pacer);
    ASSERT_FALSE(pacer.hasPendingPaints());
    textPaints = std::make_unique<PaintLog>(texts);
    barPaints = std::make_unique<PaintLog>(bars);
}

} // namespace rowtests
