// The yardstick for the chart's CPU: the same stream on the simulated device, every whole scan taken from
// the stream's fan-out as the chart takes them, drawn by a stock chart of the Qt Charts module: one QChart
// in a 1200x800 QChartView, 64 QLineSeries stacked as lanes (lane c spans [63 - c, 64 - c] on a hidden
// value axis, its range's limits at the lane's edges), a 10 s time axis in seconds since the start. A
// precise timer at the chart's frame interval (40 ms, or as given) appends the scans that arrived, drops the
// points that left the span and hands each series its points at once; the view repaints once for it. Frames
// reach the X server as Qt sends them by default (MIT-SHM), as the stock row window's do. Run it under Xvfb;
// chart_cpu.sh runs it against the program's chart.
//   stock_chart_bench [HZ [SECONDS [FRAME_MS]]]   HZ scans/s (default 1000), measured for SECONDS (10) after
//   1 s, a frame each FRAME_MS (40)
#include "acquisition/Stream.h"
#include "bench/BenchUtil.h"
#include "bench/ThreadStats.h"
#include "core/Ranges.h"
#include "core/ScanQueue.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QLineSeries>
#include <QScreen>
#include <QTimer>
#include <QValueAxis>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using bench::cpuSeconds;
using bench::secondsSince;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int LaneCount = voltview::ChannelCount;
constexpr double SpanSeconds = 10.0;

class StockChart final : public QChartView {
public:
    StockChart(std::shared_ptr<voltview::CountsQueue> scans, voltview::RangeCode code, double hz, int frameMs)
        : scans_(std::move(scans)), code_(code), hz_(hz) {
        auto *chart = new QChart;
        chart->legend()->hide();
        time_ = new QValueAxis;
        time_->setTitleText(QStringLiteral("s"));
        time_->setRange(-SpanSeconds, 0.0);
        auto *lanes = new QValueAxis;
        lanes->setRange(0.0, LaneCount);
        lanes->setLabelsVisible(false);
        lanes->setGridLineVisible(false);
        chart->addAxis(time_, Qt::AlignBottom);
        chart->addAxis(lanes, Qt::AlignLeft);
        for (int c = 0; c < LaneCount; ++c) {
            series_[c] = new QLineSeries;
            chart->addSeries(series_[c]);
            series_[c]->attachAxis(time_);
            series_[c]->attachAxis(lanes);
        }
        setChart(chart);
        const voltview::BarLimits limits = voltview::barLimits(code_);
        low_ = limits.minimum / 1000.0;
        high_ = limits.maximum / 1000.0;
        viewport()->installEventFilter(this);
        frame_.setTimerType(Qt::PreciseTimer);
        connect(&frame_, &QTimer::timeout, this, &StockChart::takeScans);
        frame_.start(frameMs);
    }

    std::uint64_t paints() const { return paints_; }
    std::uint64_t scansShown() const { return scansShown_; }
    qsizetype pointsPerLane() const { return points_[0].size(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == viewport() && event->type() == QEvent::Paint)
            ++paints_;
        return QChartView::eventFilter(watched, event);
    }

private:
    // The scans that arrived since the last frame are appended to each lane and the points older than the
    // span dropped; then every series gets its lane's points in one replace() and the time axis follows the
    // newest scan. (QXYSeries::append of a list announces each point on its own, and the chart recomputes
    // the lane's whole path for each: one replace() a frame is how a stock chart is fed fast.)
    void takeScans() {
        std::uint64_t newest = 0;
        bool any = false;
        for (auto run = scans_->oldest(); run.count > 0; run = scans_->oldest()) {
            for (std::size_t s = 0; s < run.count; ++s) {
                const double t = static_cast<double>(run.indices[s]) / hz_;
                const std::uint16_t *scan = run.samples + s * LaneCount;
                for (int c = 0; c < LaneCount; ++c)
                    points_[c].append(QPointF(t, laneY(c, scan[c])));
            }
            newest = run.indices[run.count - 1];
            any = true;
            scansShown_ += run.count;
            scans_->release(run.count);
        }
        if (!any)
            return;
        const double end = static_cast<double>(newest) / hz_;
        const double start = end - SpanSeconds;
        const QList<QPointF> &first = points_[0];
        const auto old = std::partition_point(first.begin(), first.end(),
                                              [start](const QPointF &p) { return p.x() < start; }) -
                         first.begin();
        for (int c = 0; c < LaneCount; ++c) {
            points_[c].remove(0, old);
            series_[c]->replace(points_[c]);
        }
        time_->setRange(start, end);
    }

    double laneY(int lane, std::uint16_t count) const {
        const double volts = voltview::countToVolts(count, code_);
        return (LaneCount - 1 - lane) + (volts - low_) / (high_ - low_);
    }

    std::shared_ptr<voltview::CountsQueue> scans_;
    const voltview::RangeCode code_;
    const double hz_;
    double low_ = 0;
    double high_ = 1;
    std::array<QLineSeries *, LaneCount> series_{};
    std::array<QList<QPointF>, LaneCount> points_{};
    QValueAxis *time_ = nullptr;
    QTimer frame_;
    std::uint64_t paints_ = 0;
    std::uint64_t scansShown_ = 0;
};

} // namespace

int main(int argc, char **argv) {
    const double hz = argc > 1 ? std::atof(argv[1]) : 1000.0;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    const int frameMs = argc > 3 ? std::atoi(argv[3]) : 40;
    if (!(hz > 0) || !(seconds > 0) || frameMs <= 0) {
        std::fprintf(stderr, "usage: stock_chart_bench [HZ [SECONDS [FRAME_MS]]]\n");
        return 2;
    }
    QApplication app(argc, argv);
    voltview::DeviceSession session(OnlyDevice);
    kalvex::ConfigBlock &config = session.config();
    const voltview::RangeCode code = voltview::rangeCode(0, false);
    config.setAllRangeCodes(code);
    config.channels = {voltview::FirstChannel, voltview::lastChannel(false)};
    config.byte17 = 5;
    config.byte19 = 0;
    voltview::Stream stream(session);
    stream.setPacingHz(hz);
    // A second of scans, as a chart's consumer holds them: one that falls further behind loses scans.
    auto scans = std::make_shared<voltview::CountsQueue>(LaneCount, std::max<std::size_t>(4096, hz));
    stream.countScans()->attach(scans);
    if (const auto failure = stream.start(std::string(":AUTO:"))) {
        std::fprintf(stderr, "stock_chart_bench: %s failed with status %u\n",
                     voltview::operationName(failure->operation), failure->status);
        return 1;
    }
    // Times from the rate the device's counter set, which may differ a little from the one asked for.
    StockChart chart(scans, code, stream.scanRateHz(), frameMs);
    chart.setWindowTitle(QStringLiteral("stock chart"));
    chart.resize(1200, 800);
    if (const QScreen *screen = chart.screen())
        chart.move(screen->availableGeometry().center() - chart.rect().center());
    chart.show();

    double cpu0 = 0;
    Clock::time_point t0;
    std::uint64_t paints0 = 0;
    std::uint64_t shown0 = 0;
    std::vector<bench::ThreadStats> threads0;
    QTimer::singleShot(1000, [&] {
        threads0 = bench::threadStats();
        cpu0 = cpuSeconds();
        t0 = Clock::now();
        paints0 = chart.paints();
        shown0 = chart.scansShown();
    });
    QTimer::singleShot(static_cast<int>(1000 + seconds * 1000), [&] {
        const double cpu = cpuSeconds() - cpu0;
        const double elapsed = secondsSince(t0);
        const std::vector<bench::ThreadStats> threads = bench::threadStats();
        const double paints = static_cast<double>(chart.paints() - paints0);
        const double shown = static_cast<double>(chart.scansShown() - shown0);
        stream.stop();
        std::printf(
            "stock chart, streaming %.0f scans/s x 64 in 64 QLineSeries, %.0f s span, a %dx%d window: "
            "%.2f%% of one core over %.0f s, %.1f frames/s painted, %.0f scans/s shown, %lld points "
            "a lane, %llu scans dropped by the chart's queue\n",
            hz, SpanSeconds, chart.width(), chart.height(), 100.0 * cpu / elapsed, elapsed, paints / elapsed,
            shown / elapsed, static_cast<long long>(chart.pointsPerLane()),
            static_cast<unsigned long long>(scans->dropped()));
        bench::printThreads(threads0, threads, elapsed);
        app.quit();
    });
    return app.exec();
}
