// The chart's lanes drawn offscreen from a stream's feed on the recording stand-in for the device library: a
// single-sample spike lands in its own pixel column at every span, in columns of extremes and in lines
// through the samples; pause freezes the view while scans go on and resume returns to the live edge; gaps
// stay empty.
#include "acquisition/Stream.h"
#include "chart/ChartWindow.h"
#include "run/Run.h"
#include "tests/fakes/FakeKalvex.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

using namespace voltview;

namespace {

constexpr int Channels = 32;          // differential wiring: half the memory for the same scans
constexpr std::uint16_t Zero = 32768; // 0 V in ±10 V

class ChartOnAStream : public testing::Test {
protected:
    void start(double rateHz) {
        window_.reset(); // before the feed it draws from
        run_.reset();
        fake_kalvex::reset();
        run_ = std::make_unique<voltview::Run>(ProgramKind::Stream, OnlyDevice);
        run_->startUp(1, true, voltview::Run::FirstBlock::Send);
        run_->setPacingHz(rateHz);
        window_ = std::make_unique<ChartWindow>(run_->chartFeed());
        ASSERT_EQ(run_->go(":AUTO:").outcome, GoResult::Outcome::Started);
        run_->stream()->setHandOffFrameMs(0);
    }
    void TearDown() override {
        window_.reset();
        if (run_)
            run_->stop();
    }
    // `scans` scans, channel `ch` of scan `n` (counted from the run's next) reading count(n, ch); handed over
    // in blocks the feed's queue holds, and drained.
    template <class Count> void deliverCounts(std::uint64_t scans, Count count) {
        constexpr std::uint64_t Block = 4000;
        std::vector<std::uint16_t> block;
        for (std::uint64_t done = 0; done < scans; done += Block) {
            const std::uint64_t n = std::min(Block, scans - done);
            block.resize(n * Channels);
            for (std::uint64_t i = 0; i < n; ++i)
                for (int ch = 0; ch < Channels; ++ch)
                    block[i * Channels + static_cast<std::size_t>(ch)] = count(done + i, ch);
            StreamCallback(block.data(), static_cast<std::uint32_t>(block.size() * 2), 0);
            run_->chartFeed().drain();
        }
    }
    // At 0 V but for channel 0 of scan `spike`, at full scale.
    void deliver(std::uint64_t scans, std::uint64_t spike = ~std::uint64_t{0}) {
        deliverCounts(scans, [spike](std::uint64_t n, int ch) -> std::uint16_t {
            return n == spike && ch == 0 ? 65535 : Zero;
        });
    }
    // A slow wave, a phase apart from one channel to the next, going on from the last scans it gave.
    void deliverWave(std::uint64_t scans) {
        const std::uint64_t from = std::exchange(waveAt_, waveAt_ + scans);
        deliverCounts(scans, [from](std::uint64_t n, int ch) {
            return static_cast<std::uint16_t>(Zero +
                                              20000 * std::sin(static_cast<double>(from + n) * 0.003 + ch));
        });
    }
    // Without draining: past the queue's capacity the feed drops what comes.
    void deliverUndrained(std::uint64_t scans) {
        const std::vector<std::uint16_t> block(scans * Channels, Zero);
        StreamCallback(block.data(), static_cast<std::uint32_t>(block.size() * 2), 0);
    }
    ChartView &view() { return *window_->view(); }
    QImage shot() { return view().grab().toImage(); }
    static bool inked(QRgb c) { return qBlue(c) > qRed(c) + 60; }
    // The logical x of the device pixel columns of the plot with any ink between logical rows top and bottom.
    std::vector<double> inkedColumns(const QImage &image, int top, int bottom) {
        const QRect plot = view().plotRect();
        const qreal ratio = image.devicePixelRatio();
        const auto device = [ratio](double logical) {
            return static_cast<int>(std::lround(logical * ratio));
        };
        std::vector<double> xs;
        for (int x = device(plot.left()); x < device(plot.right() + 1); ++x)
            for (int y = device(top); y < device(bottom + 1); ++y)
                if (inked(image.pixel(x, y))) {
                    xs.push_back(x / ratio);
                    break;
                }
        return xs;
    }

    std::unique_ptr<voltview::Run> run_;
    std::unique_ptr<ChartWindow> window_;
    std::uint64_t waveAt_ = 0;
};

} // namespace

TEST_F(ChartOnAStream, ASingleSampleSpikeLandsInItsOwnColumnAtEverySpan) {
    const struct {
        double rate;
        int width;
        int span;
        std::uint64_t scans, spike;
    } cases[] = {
        {10000, 900, 0, 12000, 11500},    // 1 s: columns of 14 scans or so
        {10000, 900, 1, 120000, 60001},   // 10 s
        {10000, 900, 5, 120000, 3},       // the whole run
        {10000, 1300, 2, 120000, 119999}, // 1 min, the newest scan
        {100, 900, 0, 300, 250},          // lines through the samples
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " scans/s, span " << c.span << ", spike " << c.spike);
        start(c.rate);
        window_->resize(c.width, 700);
        window_->show();
        view().setSpan(c.span);
        deliver(c.scans, c.spike);
        const QImage image = shot();
        const QRect lane = view().laneRect(0);
        const std::vector<double> top = inkedColumns(image, lane.top(), lane.top() + 1);
        ASSERT_FALSE(top.empty()) << "the spike is drawn";
        const int across = view().scansPerColumn() > 0 ? 1 : 3; // a line's peak is antialiased
        EXPECT_LE(top.back() - top.front(), across) << "in one column";
        const double perColumn =
            view().scansPerColumn() > 0 ? view().scansPerColumn() / c.rate : 1.0 / c.rate;
        EXPECT_NEAR(view().secondsAt(top.front()), c.spike / c.rate, 1.5 * perColumn);
        const std::vector<double> middle = inkedColumns(image, lane.center().y() - 1, lane.center().y() + 1);
        EXPECT_GT(middle.size(), 10u) << "the trace at 0 V";
        run_->stop();
    }
}

TEST_F(ChartOnAStream, PauseFreezesTheViewAndResumeReturnsToTheLiveEdge) {
    start(1000);
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    view().setSpan(1);
    deliver(5000);
    QTest::keyClick(window_.get(), Qt::Key_Space);
    EXPECT_TRUE(view().isPaused());
    EXPECT_EQ(window_->pauseButton()->text(), "Resume");
    deliver(1000);
    EXPECT_EQ(view().rightIndex(), 5000u) << "frozen while scans go on";
    QTest::keyClick(window_.get(), Qt::Key_Left);
    EXPECT_EQ(view().rightIndex(), 4000u) << "a tenth of 10 s back";
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(window_.get(), Qt::Key_Right);
    EXPECT_EQ(view().rightIndex(), 6000u) << "no further than the newest scan";
    QTest::keyClick(window_.get(), Qt::Key_6);
    EXPECT_EQ(view().span(), 5) << "6: the whole run";
    QTest::keyClick(window_.get(), Qt::Key_End);
    EXPECT_FALSE(view().isPaused());
    EXPECT_EQ(window_->pauseButton()->text(), "Pause");
    deliver(100);
    EXPECT_EQ(view().rightIndex(), 6100u);
}

// Frame after frame the chart scrolls what the screen shows and paints only the columns that came in, across
// the kept image's tiles and its wrap: the traces and the axis on the screen are then what painting every
// column again from the history shows.
TEST_F(ChartOnAStream, FramesThatScrollShowWhatPaintingAllAgainShows) {
    start(1000);
    window_->resize(900, 700);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    view().setSpan(1);
    deliverWave(9000);
    QTest::qWait(100);
    const std::int64_t firstRight = static_cast<std::int64_t>(view().rightIndex());
    // At 14 scans a column, some 300 columns go by: past several tiles' edges and the ring's wrap.
    for (int frame = 0; frame < 60; ++frame) {
        deliverWave(70);
        QTest::qWait(40);
    }
    QTest::qWait(100);
    ASSERT_GT(view().scansPerColumn(), 1u);
    ASSERT_GE((static_cast<std::int64_t>(view().rightIndex()) - firstRight) /
                  static_cast<std::int64_t>(view().scansPerColumn()),
              view().plotRect().width() / 3);
    const QRect plot = view().plotRect();
    const QRect tracesAndAxis(view().mapTo(window_.get(), plot.topLeft()),
                              QSize(plot.width(), view().height() - plot.top()));
    const QImage screen = window_->screen()
                              ->grabWindow(window_->winId())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32)
                              .copy(tracesAndAxis);
    view().setSpan(2); // each change of span has every column painted again
    view().setSpan(1);
    const QImage whole = view()
                             .grab(QRect(plot.topLeft(), tracesAndAxis.size()))
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(screen.size(), whole.size());
    int differing = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            differing += screen.pixel(x, y) != whole.pixel(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0);
}

// Scans the feed dropped leave their columns empty, in columns of extremes and in lines alike.
TEST_F(ChartOnAStream, GapsAreLeftEmpty) {
    for (const auto &[width, span] : {std::pair{900, 1}, std::pair{1400, 0}}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        start(1000);
        window_->resize(width, 700);
        window_->show();
        view().setSpan(span);
        deliverUndrained(8192 + 500); // the queue holds 8192
        run_->chartFeed().drain();
        deliver(300);
        ASSERT_EQ(run_->chartFeed().dropped(), 500u);
        const QImage image = shot();
        const QRect lane = view().laneRect(0);
        const std::vector<double> xs = inkedColumns(image, lane.top(), lane.bottom());
        const auto inkedAt = [&](double seconds) {
            const QRect plot = view().plotRect();
            for (int x : xs)
                if (x + 1 < plot.right() && view().secondsAt(x) <= seconds &&
                    view().secondsAt(x + 1) > seconds)
                    return true;
            return false;
        };
        EXPECT_TRUE(inkedAt(8.0));
        EXPECT_FALSE(inkedAt(8.25)) << "inside the gap";
        EXPECT_FALSE(inkedAt(8.6));
        EXPECT_TRUE(inkedAt(8.8));
        run_->stop();
    }
}

// PNG at the screen's density and SVG of the visible chart; Ctrl+C copies the visible span as CSV, or the
// statistics table as tab-separated text when it has the focus.
TEST_F(ChartOnAStream, ExportsAndCopiesWhatIsShown) {
    start(1000);
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    deliver(3000, 2000);
    QTemporaryDir dir;
    ASSERT_TRUE(window_->exportTo(dir.filePath("chart.png")));
    const QImage png(dir.filePath("chart.png"));
    EXPECT_EQ(png.size(), view().size() * view().devicePixelRatio());
    ASSERT_TRUE(window_->exportTo(dir.filePath("chart.svg")));
    QFile svg(dir.filePath("chart.svg"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(svg.readAll().contains("<svg"));

    QTest::keyClick(window_.get(), Qt::Key_C, Qt::ControlModifier);
    const QStringList csv = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    ASSERT_GT(csv.size(), 2);
    EXPECT_TRUE(csv[0].startsWith("time_s,ch0_min,ch0_max,ch1_min,ch1_max")) << csv[0].toStdString();
    const auto spike = std::count_if(
        csv.begin(), csv.end(), [](const QString &row) { return row.section(',', 2, 2).toDouble() > 9.99; });
    EXPECT_EQ(spike, 1) << "the spike in one column's maximum";

    QTest::keyClick(window_.get(), Qt::Key_T);
    ASSERT_TRUE(window_->statisticsTable()->isVisible());
    window_->statisticsTable()->setFocus();
    QTest::keyClick(window_.get(), Qt::Key_C, Qt::ControlModifier);
    const QStringList table = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(table.size(), 1 + Channels);
    EXPECT_EQ(table[0], "Channel\tMinimum\tMaximum\tMean\tRMS\tPeak-to-peak\tScans");
    EXPECT_TRUE(table[1].startsWith("Ch 0\t0.0000\t9.9997\t")) << table[1].toStdString();
    EXPECT_TRUE(table[1].endsWith("\t3000"));
}

// Shown at any scale, the chart's window lies wholly on its screen, its lanes with room to draw.
TEST_F(ChartOnAStream, OpensWhollyOnItsScreen) {
    start(1000);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    const QRect area = window_->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(window_->frameGeometry()))
        << window_->frameGeometry().width() << "x" << window_->frameGeometry().height() << " on "
        << area.width() << "x" << area.height();
    EXPECT_GT(view().plotRect().width(), 50);
    EXPECT_GT(view().laneRect(0).height(), 0);
}

// A screen reader finds a lane per shown channel, read as a row's bar is: "Ch N", its latest volts, and the
// lane's scale for its limits.
TEST_F(ChartOnAStream, EachLaneIsAnAccessibleIndicator) {
    start(1000);
    window_->show();
    deliver(10, 9);
    std::bitset<64> shown;
    shown.set(3).set(5);
    view().setShownChannels(shown);
    QAccessibleInterface *chart = QAccessible::queryAccessibleInterface(&view());
    ASSERT_NE(chart, nullptr);
    ASSERT_EQ(chart->role(), QAccessible::Chart);
    ASSERT_EQ(chart->childCount(), 2);
    QAccessibleInterface *lane = chart->child(1);
    ASSERT_NE(lane, nullptr);
    EXPECT_EQ(lane->text(QAccessible::Name), "Ch 5");
    EXPECT_EQ(lane->text(QAccessible::Value), "0.0000");
    EXPECT_EQ(lane->role(), QAccessible::ProgressBar);
    EXPECT_EQ(chart->indexOfChild(lane), 1);
    QAccessibleValueInterface *value = lane->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->minimumValue().toDouble(), -10.0);
    EXPECT_EQ(value->maximumValue().toDouble(), 10.0);
    view().setShownChannels(std::bitset<64>{});
    EXPECT_EQ(chart->childCount(), 2) << "one lane at least stays";
}
