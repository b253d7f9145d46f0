// The yardstick for the programs' CPU: the same acquisition on the simulated device (a Stream, or a
// PolledScan every 45 ms), from the same acquisition code, shown in a window of 64 stock QLabel and
// QProgressBar rows laid out as the programs lay out theirs: a 512x268 window, a 129-pixel control panel,
// and a scroll area holding a 96-pixel raised panel of 94-pixel labels and a raised panel of bars beside
// it, row c at y = 1 + 17c, 17 pixels tall. Run it under Xvfb; window_cpu.sh runs it against the programs.
//   stock_window_bench stream HZ [HEIGHT]        as voltstream_bench stream: HZ scans/s, measured for 10 s
//   stock_window_bench scan [HEIGHT [SECONDS]]   as voltscan_bench cpu: polling, measured for SECONDS (20)
#include "acquisition/PolledScan.h"
#include "acquisition/Stream.h"
#include "bench/BenchUtil.h"
#include "bench/ThreadStats.h"
#include "core/Numbers.h"
#include "core/Ranges.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

using bench::cpuSeconds;
using bench::secondsSince;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ControlPanelWidth = 129;
constexpr int VoltPanelWidth = 96;
constexpr int RowHeight = 17;
constexpr int ScrollRange = 1090;

QFrame *raisedPanel(QWidget *parent) {
    auto *panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

class StockWindow : public QWidget {
public:
    StockWindow(voltview::Acquisition &acquisition, int decimals, std::string suffix, int height)
        : acquisition_(acquisition), decimals_(decimals), suffix_(std::move(suffix)) {
        QFont small = font();
        small.setPixelSize(11);
        setFont(small);
        setWindowTitle(QStringLiteral("stock rows"));
        auto *control = raisedPanel(this);
        control->setGeometry(0, 0, ControlPanelWidth, height);
        scroll_ = new QScrollArea(this);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setGeometry(ControlPanelWidth, 0, 512 - ControlPanelWidth, height);
        auto *content = new QWidget;
        voltPanel_ = raisedPanel(content);
        countPanel_ = raisedPanel(content);
        const std::uint8_t code = acquisition_.session().config().rangeCodes[0];
        for (int c = 0; c < voltview::ChannelCount; ++c) {
            auto *label = new QLabel(QStringLiteral("Ch %1").arg(c), voltPanel_);
            label->setAlignment(Qt::AlignCenter);
            auto *bar = new QProgressBar(countPanel_);
            bar->setTextVisible(false);
            voltview::applyBarScale(*bar, code, c);
            labels_[c] = label;
            bars_[c] = bar;
        }
        scroll_->setWidget(content);
        scroll_->viewport()->installEventFilter(this);
        fitWidth();
        setFixedSize(512, height);
        QObject::connect(&acquisition_, &voltview::Acquisition::scanData, this, &StockWindow::showScan);
    }

    // As the programs' rows show a scan: "Ch N: " and the volts, and the bar at the volts (a stock bar
    // ignores a value beyond its limits, where the programs' bar stands at the limit).
    void showScan() {
        for (int c = 0; c < voltview::ChannelCount; ++c) {
            const double volts = acquisition_.volts(c);
            text_.assign("Ch ");
            text_.append(std::to_string(c));
            text_.append(": ");
            voltview::appendVoltsText(text_, volts, decimals_, ".");
            text_.append(suffix_);
            labels_[c]->setText(QString::fromUtf8(text_.data(), static_cast<qsizetype>(text_.size())));
            bars_[c]->setValue(
                voltview::clampToBar(voltview::voltsToBar(volts), bars_[c]->minimum(), bars_[c]->maximum()));
        }
        ++scans_;
    }

    std::uint64_t scans() const { return scans_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == scroll_->viewport() && event->type() == QEvent::Resize)
            fitWidth();
        return QWidget::eventFilter(watched, event);
    }

private:
    // The rows' panels fill the scroll area's width, as the programs' do.
    void fitWidth() {
        const int width = scroll_->viewport()->width();
        scroll_->widget()->resize(width, ScrollRange);
        voltPanel_->setGeometry(0, 0, VoltPanelWidth, ScrollRange);
        countPanel_->setGeometry(VoltPanelWidth, 0, std::max(0, width - VoltPanelWidth), ScrollRange);
        for (int c = 0; c < voltview::ChannelCount; ++c) {
            labels_[c]->setGeometry(1, 1 + RowHeight * c, VoltPanelWidth - 2, RowHeight);
            bars_[c]->setGeometry(1, 1 + RowHeight * c, std::max(0, countPanel_->width() - 2), RowHeight);
        }
    }

    voltview::Acquisition &acquisition_;
    QScrollArea *scroll_ = nullptr;
    QFrame *voltPanel_ = nullptr;
    QFrame *countPanel_ = nullptr;
    const int decimals_;
    const std::string suffix_;
    std::array<QLabel *, voltview::ChannelCount> labels_{};
    std::array<QProgressBar *, voltview::ChannelCount> bars_{};
    std::string text_;
    std::uint64_t scans_ = 0;
};

// After a second to settle: the process's CPU, and each thread's wake-ups and CPU, over `seconds`; then Stop.
int measure(QApplication &app, StockWindow &window, voltview::Acquisition &acquisition, double seconds,
            const std::string &what) {
    double cpu0 = 0;
    Clock::time_point t0;
    std::uint64_t scans0 = 0;
    std::vector<bench::ThreadStats> threads0;
    QTimer::singleShot(1000, [&] {
        threads0 = bench::threadStats();
        cpu0 = cpuSeconds();
        t0 = Clock::now();
        scans0 = window.scans();
    });
    QTimer::singleShot(static_cast<int>(1000 + seconds * 1000), [&] {
        const double cpu = cpuSeconds() - cpu0;
        const double elapsed = secondsSince(t0);
        const std::vector<bench::ThreadStats> threads = bench::threadStats();
        const std::uint64_t scans = window.scans() - scans0;
        acquisition.stop();
        std::printf("stock rows, %s in a %dx%d window: %.2f%% of one core over %.0f s, %.0f rewrites/s\n",
                    what.c_str(), window.width(), window.height(), 100.0 * cpu / elapsed, elapsed,
                    static_cast<double>(scans) / elapsed);
        bench::printThreads(threads0, threads, elapsed);
        app.quit();
    });
    return app.exec();
}

// Says which device call failed, if one did.
bool start(voltview::Acquisition &acquisition, const std::optional<std::string> &calibration) {
    const auto failure = acquisition.start(calibration);
    if (failure)
        std::fprintf(stderr, "stock_window_bench: %s failed with status %u\n",
                     voltview::operationName(failure->operation), failure->status);
    return !failure;
}

void showOnScreen(QWidget &window) {
    if (const QScreen *screen = window.screen())
        window.move(screen->availableGeometry().center() - window.rect().center());
    window.show();
}

} // namespace

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "";
    const bool streaming = std::strcmp(mode, "stream") == 0;
    if (!streaming && std::strcmp(mode, "scan") != 0) {
        std::fprintf(stderr, "usage: stock_window_bench stream HZ [HEIGHT] | scan [HEIGHT [SECONDS]]\n");
        return 2;
    }
    const int heightArg = streaming ? 3 : 2;
    const int height = argc > heightArg ? std::atoi(argv[heightArg]) : 268;
    QApplication app(argc, argv);
    voltview::DeviceSession session(OnlyDevice);
    kalvex::ConfigBlock &config = session.config();
    config.setAllRangeCodes(voltview::rangeCode(0, false));
    config.channels = {voltview::FirstChannel, voltview::lastChannel(false)};
    config.byte17 = 5;
    config.byte19 = streaming ? 0 : 14;
    const std::string calibration = ":AUTO:";

    if (streaming) {
        double hz = argc > 2 ? std::atof(argv[2]) : 1000.0;
        voltview::Stream stream(session);
        StockWindow window(stream, 3, "", height);
        showOnScreen(window);
        if (!start(stream, calibration))
            return 1;
        session.setCounterOutput(hz);
        char what[64];
        std::snprintf(what, sizeof what, "streaming %.0f scans/s x 64", hz);
        return measure(app, window, stream, 10.0, what);
    }
    const double seconds = argc > 3 ? std::atof(argv[3]) : 20.0;
    voltview::PolledScan scan(session);
    StockWindow window(scan, 4, " V", height);
    showOnScreen(window);
    if (!start(scan, calibration))
        return 1;
    return measure(app, window, scan, seconds, "polling every 45 ms");
}
