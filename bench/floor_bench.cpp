// The least a Qt window costs on this machine at the windows' paces, to read their figures against: a
// 512x268 window whose precise timer (45 ms, voltscan's, by default; 16 ms is a streaming window's frame)
// does nothing ("idle"), or makes it repaint one 30x13 rectangle each tick ("repaint"); or a 1200x800 window
// that each tick scrolls its content 4 pixels left and paints the strip that comes in white ("scroll": what
// any chart that moves at that frame rate pays, before it draws a trace; 33 ms is the chart's frame). Frames
// are sent as the programs send them. Under an X server:
//   floor_bench [idle|repaint|scroll] [SECONDS] [INTERVAL_MS]
#include "bench/BenchUtil.h"
#include "window/FrameTransfer.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class Patch final : public QWidget {
public:
    using QWidget::QWidget;
    void flip() {
        light_ = !light_;
        update(0, 0, 30, 13);
    }
    void shift() { scroll(-4, 0); }

protected:
    void paintEvent(QPaintEvent *event) override {
        QPainter painter(this);
        painter.fillRect(event->rect(), light_ ? Qt::white : Qt::gray);
    }

private:
    bool light_ = false;
};

} // namespace

int main(int argc, char **argv) {
    const char *mode = argc < 2 ? "repaint" : argv[1];
    const bool repaint = std::strcmp(mode, "repaint") == 0;
    const bool scrolls = std::strcmp(mode, "scroll") == 0;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    const int intervalMs = argc > 3 ? std::atoi(argv[3]) : 45;
    voltview::sendFramesThroughXSocket();
    QApplication app(argc, argv);
    Patch window;
    if (scrolls) {
        // Painted whole by its own paint event, as the chart is: nothing behind it to paint first.
        window.setAttribute(Qt::WA_OpaquePaintEvent);
        window.resize(1200, 800);
    } else {
        window.resize(512, 268);
    }
    window.show();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &window, [&] {
        if (repaint)
            window.flip();
        else if (scrolls)
            window.shift();
    });
    double cpu0 = 0;
    std::chrono::steady_clock::time_point t0;
    QTimer::singleShot(1000, [&] {
        cpu0 = bench::cpuSeconds();
        t0 = std::chrono::steady_clock::now();
        tick.start(intervalMs);
    });
    QTimer::singleShot(static_cast<int>(1000 + seconds * 1000), [&] {
        const double cpu = bench::cpuSeconds() - cpu0;
        const double elapsed = bench::secondsSince(t0);
        std::printf("a %d ms timer that %s: %.2f%% of one core over %.0f s\n", intervalMs,
                    repaint   ? "repaints 30x13 pixels"
                    : scrolls ? "scrolls 1200x800 pixels by 4 and paints the new strip"
                              : "does nothing",
                    100.0 * cpu / elapsed, elapsed);
        app.quit();
    });
    return app.exec();
}
