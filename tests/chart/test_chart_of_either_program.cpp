// The chart of either program's run, fed the same scans at one a second, so that a scan's index is its
// second: a lane per channel with its latest volts in its label, Fit taking each lane's scale from the data
// in view, the Channels dialog hiding and showing lanes, and the cursor reading every lane at the time under
// it.
#include "acquisition/PolledScan.h"
#include "acquisition/Stream.h"
#include "chart/ChartWindow.h"
#include "core/Ranges.h"
#include "run/Run.h"
#include "tests/fakes/FakeKalvex.h"
#include "tests/support/ModalAnswerer.h"

#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <tuple>
#include <vector>

using namespace voltview;

namespace voltview {

void PrintTo(ProgramKind kind, std::ostream *os) {
    *os << (kind == ProgramKind::Stream ? "voltstream" : "voltscan");
}

} // namespace voltview

namespace {

constexpr int Channels = 64;
constexpr int Scans = 300;

// Channel 0 holds 1.25 V for 100 s, then swings between 5 and 7.5 V from scan to scan for 100 s, then holds
// 2.5 V; channel c > 0 holds -10 + 0.3125 c V throughout. Every value has four decimals exactly.
std::uint16_t countAt(int channel, std::uint64_t scan) {
    if (channel > 0)
        return static_cast<std::uint16_t>(1024 * channel);
    if (scan < 100)
        return 36864;
    if (scan < 200)
        return scan % 2 == 0 ? 49152 : 57344;
    return 40960;
}

double voltsAt(int channel, std::uint64_t scan) {
    return countToVolts(countAt(channel, scan), rangeCode(1, false));
}

std::vector<int> allChannels() {
    std::vector<int> all(Channels);
    for (int ch = 0; ch < Channels; ++ch)
        all[static_cast<std::size_t>(ch)] = ch;
    return all;
}

QString fourDecimals(double volts) {
    return QString::number(volts, 'f', 4);
}

// The text a paint draws, in order; nothing else is drawn.
class TextRecorder final : public QPaintDevice {
public:
    explicit TextRecorder(QSize size) : size_(size) {}
    QPaintEngine *paintEngine() const override { return &engine_; }
    const QStringList &texts() const { return engine_.texts; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmWidthMM:
            return size_.width() * 254 / 960;
        case PdmHeightMM:
            return size_.height() * 254 / 960;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return std::numeric_limits<int>::max();
        default:
            return 96; // the four resolutions
        }
    }

private:
    struct Engine final : QPaintEngine {
        Engine() : QPaintEngine(AllFeatures) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPath(const QPainterPath &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF &, const QTextItem &item) override { texts << item.text(); }
        Type type() const override { return User; }
        QStringList texts;
    };

    QSize size_;
    mutable Engine engine_;
};

class ChartOfEitherProgram : public testing::TestWithParam<ProgramKind> {
protected:
    void SetUp() override {
        fake_kalvex::reset();
        // A polled scan reads the same volts as the stream's counts; a tick of the polled timer the test did
        // not ask for only goes on with the signal.
        fake_kalvex::script().scan = [this](double *volts) {
            for (int ch = 0; ch < Channels; ++ch)
                volts[ch] = voltsAt(ch, polled_);
            ++polled_;
            return 0u;
        };
        run_ = std::make_unique<voltview::Run>(GetParam(), OnlyDevice);
        run_->startUp(1, false, voltview::Run::FirstBlock::Send); // ±10 V, single-ended
        run_->setPacingHz(1.0);
        run_->setIntervalMs(1000);
        window_ = std::make_unique<ChartWindow>(run_->chartFeed());
        window_->resize(1000, 900);
        ASSERT_EQ(run_->go(":AUTO:").outcome, GoResult::Outcome::Started);
        if (run_->stream())
            run_->stream()->setHandOffFrameMs(0);
        window_->show();
        deliver(Scans);
    }
    void TearDown() override {
        window_.reset();
        run_->stop();
    }

    void deliver(int scans) {
        if (PolledScan *polled = run_->polledScan()) {
            for (int i = 0; i < scans; ++i)
                polled->tick();
        } else {
            std::vector<std::uint16_t> block;
            for (int i = 0; i < scans; ++i, ++streamed_)
                for (int ch = 0; ch < Channels; ++ch)
                    block.push_back(countAt(ch, streamed_));
            StreamCallback(block.data(), static_cast<std::uint32_t>(block.size() * 2), 0);
        }
        run_->chartFeed().drain();
        view().refresh();
    }

    ChartView &view() { return *window_->view(); }

    QStringList paintedTexts() {
        TextRecorder recorder(view().size());
        view().render(&recorder);
        return recorder.texts();
    }
    // The first line of each lane's label, in lane order, a line each.
    std::string labelHeads() {
        return paintedTexts()
            .filter(QRegularExpression(QStringLiteral("^Ch \\d+  ")))
            .join('\n')
            .toStdString();
    }
    static std::string labelHeads(const std::vector<int> &channels) {
        QStringList heads;
        for (const int ch : channels)
            heads << QStringLiteral("Ch %1  %2 V").arg(ch).arg(fourDecimals(voltsAt(ch, Scans - 1)));
        return heads.join('\n').toStdString();
    }

    // Opens the Channels dialog by its key, ticks `ticked` and closes it by `button`; returns the channels it
    // had ticked.
    std::vector<int> chooseChannels(const std::vector<int> &ticked, QDialogButtonBox::StandardButton button) {
        std::vector<int> offered;
        ModalAnswerer answerer([&](QWidget *dialog) {
            auto *list = dialog->findChild<QListWidget *>(QStringLiteral("ChannelList"));
            auto *buttons = dialog->findChild<QDialogButtonBox *>();
            if (list == nullptr || buttons == nullptr) {
                ADD_FAILURE() << "the dialog's list and buttons";
                dialog->close();
                return;
            }
            for (int row = 0; row < list->count(); ++row) {
                if (list->item(row)->checkState() == Qt::Checked)
                    offered.push_back(row);
                const bool on = std::find(ticked.begin(), ticked.end(), row) != ticked.end();
                list->item(row)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
            }
            buttons->button(button)->click();
        });
        window_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        QTest::keyClick(window_.get(), Qt::Key_L);
        EXPECT_EQ(answerer.seen.size(), 1u);
        EXPECT_TRUE(!answerer.seen.empty() && answerer.seen[0].title == "Channels");
        return offered;
    }

    std::uint64_t polled_ = 0;
    std::uint64_t streamed_ = 0;
    std::unique_ptr<voltview::Run> run_;
    std::unique_ptr<ChartWindow> window_;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(BothPrograms, ChartOfEitherProgram,
                         testing::Values(ProgramKind::PolledScan, ProgramKind::Stream),
                         [](const testing::TestParamInfo<ProgramKind> &info) {
                             return testing::PrintToString(info.param);
                         });

TEST_P(ChartOfEitherProgram, ALanePerChannelWithItsLatestVoltsAndItsTrace) {
    ASSERT_EQ(view().lanes(), allChannels());
    EXPECT_EQ(labelHeads(), labelHeads(allChannels()));

    view().setSpan(5); // the whole run
    const QImage shot = view().grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    for (int lane = 0; lane < Channels; ++lane) {
        const QRect r = view().laneRect(lane);
        int inked = 0;
        for (int y = static_cast<int>(r.top() * ratio); y < static_cast<int>((r.bottom() + 1) * ratio); ++y)
            for (int x = static_cast<int>(r.left() * ratio); x < static_cast<int>((r.right() + 1) * ratio);
                 ++x)
                inked += qBlue(shot.pixel(x, y)) > qRed(shot.pixel(x, y)) + 60;
        EXPECT_GT(inked, r.width() / 2) << "lane " << lane << ": its trace across the run";
    }
}

// A fitted lane spans the data in view with a little room, in lines through samples and in columns alike; it
// reads so to a screen reader too, and the range's scale comes back when Fit is off.
TEST_P(ChartOfEitherProgram, FitTakesEachLaneScaleFromTheDataInView) {
    const struct {
        int span;
        double low, high; // channel 0 in view
    } cases[] = {
        {5, 1.25, 7.5}, // the whole run, as lines
        {4, 1.25, 7.5}, // 1 h, in columns of several scans
        {2, 2.5, 2.5},  // the last minute: channel 0's last level alone
        {1, 2.5, 2.5},  // 10 s
    };
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QAccessibleInterface *chart = QAccessible::queryAccessibleInterface(&view());
    ASSERT_NE(chart, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "span " << c.span);
        view().setSpan(c.span);
        QTest::keyClick(window_.get(), Qt::Key_F);
        ASSERT_TRUE(view().fitted());
        view().refresh();
        for (const auto &[channel, low, high] :
             {std::tuple{0, c.low, c.high}, std::tuple{9, voltsAt(9, 0), voltsAt(9, 0)}}) {
            const auto [from, to] = view().laneScale(channel);
            const double spare = 0.1 * (high - low) + 1e-3;
            EXPECT_LT(from, low) << "channel " << channel;
            EXPECT_GT(from, low - spare) << "channel " << channel;
            EXPECT_GT(to, high) << "channel " << channel;
            EXPECT_LT(to, high + spare) << "channel " << channel;
            QAccessibleValueInterface *lane = chart->child(channel)->valueInterface();
            EXPECT_EQ(lane->minimumValue().toDouble(), from);
            EXPECT_EQ(lane->maximumValue().toDouble(), to);
        }
        QTest::keyClick(window_.get(), Qt::Key_F);
        ASSERT_FALSE(view().fitted());
        view().refresh();
        EXPECT_EQ(view().laneScale(0), std::pair(-10.0, 10.0));
    }
}

// The dialog offers the run's channels with the shown ones ticked; OK shows what is ticked, from one lane to
// all, while none ticked or Cancel leaves the lanes as they were.
TEST_P(ChartOfEitherProgram, TheChannelsDialogHidesAndShowsLanes) {
    QAccessibleInterface *chart = QAccessible::queryAccessibleInterface(&view());
    ASSERT_NE(chart, nullptr);
    const struct {
        std::vector<int> ticked;
        QDialogButtonBox::StandardButton button;
        std::vector<int> lanes;
    } steps[] = {
        {{5}, QDialogButtonBox::Ok, {5}},
        {{}, QDialogButtonBox::Ok, {5}},
        {allChannels(), QDialogButtonBox::Cancel, {5}},
        {{0, 9, 63}, QDialogButtonBox::Ok, {0, 9, 63}},
        {allChannels(), QDialogButtonBox::Ok, allChannels()},
    };
    std::vector<int> before = allChannels();
    for (const auto &step : steps) {
        SCOPED_TRACE(testing::Message() << step.ticked.size() << " ticked, then "
                                        << (step.button == QDialogButtonBox::Ok ? "OK" : "Cancel"));
        EXPECT_EQ(chooseChannels(step.ticked, step.button), before) << "the dialog ticks the lanes shown";
        ASSERT_EQ(view().lanes(), step.lanes);
        EXPECT_EQ(labelHeads(), labelHeads(step.lanes));
        ASSERT_EQ(chart->childCount(), static_cast<int>(step.lanes.size()));
        EXPECT_EQ(chart->child(0)->text(QAccessible::Name), QStringLiteral("Ch %1").arg(step.lanes.front()));
        before = step.lanes;
    }
}

// Hovering at a time gives it in the tooltip and each lane's reading beside the cursor: a value where the
// lane holds one, its column's minimum..maximum where the values in the column differ, or one of the two when
// the span shows whole scans.
TEST_P(ChartOfEitherProgram, TheCursorReadsEveryLaneAtTheTimeUnderIt) {
    const struct {
        int span;
        double seconds;
        QStringList channel0; // any of these
    } cases[] = {
        {5, 50, {"1.2500"}}, {5, 150, {"5.0000", "7.5000"}}, {5, 250, {"2.5000"}},
        {4, 50, {"1.2500"}}, {4, 150, {"5.0000..7.5000"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "span " << c.span << " at " << c.seconds << " s");
        view().setSpan(c.span);
        view().refresh();
        const QRect plot = view().plotRect();
        int x = plot.left();
        while (x < plot.right() && view().secondsAt(x) < c.seconds)
            ++x;
        ASSERT_LT(x, plot.right());
        const QPoint at(x, view().laneRect(7).center().y());
        QMouseEvent move(QEvent::MouseMove, at, view().mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&view(), &move);

        const QString tip = QToolTip::text();
        ASSERT_TRUE(tip.contains(" s\n")) << tip.toStdString();
        const double seconds = tip.section(' ', 0, 0).toDouble();
        const double pixel = view().secondsAt(x + 1) - view().secondsAt(x);
        EXPECT_GE(seconds, c.seconds - 0.001) << tip.toStdString();
        EXPECT_LT(seconds, c.seconds + pixel) << tip.toStdString();
        ASSERT_TRUE(tip.endsWith(" UTC")) << tip.toStdString();
        const QDateTime utc = QDateTime::fromString(tip.section('\n', 1).chopped(4), Qt::ISODateWithMs);
        EXPECT_NEAR(run_->chartFeed().startUtc().msecsTo(utc) / 1000.0, seconds, 0.0015)
            << "Go's UTC and then";

        const QStringList readings = paintedTexts().filter(
            QRegularExpression(QStringLiteral("^-?\\d+\\.\\d{4}(\\.\\.-?\\d+\\.\\d{4})?$")));
        ASSERT_EQ(readings.size(), Channels);
        EXPECT_TRUE(c.channel0.contains(readings[0])) << readings[0].toStdString();
        for (int ch = 1; ch < Channels; ++ch)
            EXPECT_EQ(readings[ch].toStdString(), fourDecimals(voltsAt(ch, 0)).toStdString())
                << "channel " << ch;

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&view(), &leave);
    }
}
