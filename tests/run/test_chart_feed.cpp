// The chart's feed against the recording stand-in for the device library: scans from the stream's callback
// reach the history with their indices, a restart's jump and the feed's own drops stay gaps, the recording's
// queue loses nothing to a chart that falls behind, and each Go starts a new history.
#include "acquisition/Stream.h"
#include "run/Run.h"
#include "tests/fakes/FakeKalvex.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace voltview;

namespace {

constexpr int Channels = 64;

class ChartFeedOnAStream : public testing::Test {
protected:
    static double volts(int count) {
        return countToVolts(static_cast<std::uint16_t>(count), rangeCode(1, false));
    }

    void SetUp() override {
        fake_kalvex::reset();
        run_ = std::make_unique<voltview::Run>(ProgramKind::Stream, OnlyDevice);
        run_->startUp(1, false, voltview::Run::FirstBlock::Send); // ±10 V
    }

    void go() {
        ASSERT_EQ(run_->go(":AUTO:").outcome, GoResult::Outcome::Started);
        run_->stream()->setHandOffFrameMs(0);
    }
    // `scans` whole scans from the library's thread, channel ch of scan i holding first + i + ch.
    void deliver(int scans, std::uint16_t first = 32768) {
        std::vector<std::uint16_t> block(static_cast<std::size_t>(scans * Channels));
        for (int i = 0; i < scans; ++i)
            for (int ch = 0; ch < Channels; ++ch)
                block[static_cast<std::size_t>(i * Channels + ch)] =
                    static_cast<std::uint16_t>(first + i + ch);
        StreamCallback(block.data(), static_cast<std::uint32_t>(block.size() * 2), 0);
    }
    // Channel 0's whole scans the history holds, by index.
    std::vector<std::uint64_t> indices() {
        std::vector<VoltSample> got;
        ChartFeed &feed = run_->chartFeed();
        feed.samples(0, 0, feed.endIndex(), got);
        std::vector<std::uint64_t> out;
        for (const VoltSample &s : got)
            out.push_back(s.index);
        return out;
    }
    static std::vector<std::uint64_t> span(std::uint64_t first, std::uint64_t end) {
        std::vector<std::uint64_t> v;
        for (std::uint64_t i = first; i < end; ++i)
            v.push_back(i);
        return v;
    }

    std::unique_ptr<voltview::Run> run_;
};

} // namespace

// Asked for before Go, the feed takes the run's scans in volts of its range, with their statistics; a new Go
// clears both and the indices start again.
TEST_F(ChartFeedOnAStream, TakesEveryScanOfEachRunInVoltsAndStartsAgainAtGo) {
    ChartFeed &feed = run_->chartFeed();
    go();
    EXPECT_TRUE(feed.runInProgress());
    EXPECT_EQ(feed.channels(), Channels);
    EXPECT_EQ(feed.rangeCode(), rangeCode(1, false));
    EXPECT_GT(feed.scanRateHz(), 0.0);
    deliver(10);
    feed.drain();
    EXPECT_EQ(indices(), span(0, 10));
    EXPECT_EQ(feed.latest(3), volts(32768 + 9 + 3));
    const ChannelFigures s = feed.statistics(0);
    EXPECT_EQ(s.scans, 10u);
    EXPECT_EQ(s.minimum, volts(32768));
    EXPECT_EQ(s.maximum, volts(32768 + 9));
    EXPECT_NEAR(s.mean, volts(32768) + 4.5 * 20.0 / 65536.0, 1e-12);
    EXPECT_NEAR(s.peakToPeak, 9 * 20.0 / 65536.0, 1e-12);

    std::vector<VoltExtent> columns;
    feed.columns(feed.columnScans(5, 0), 0, 2, columns);
    ASSERT_EQ(columns.size(), 2u * Channels);
    EXPECT_EQ(columns[1].minimum, volts(32768 + 5));
    EXPECT_EQ(columns[1].maximum, volts(32768 + 9));

    deliver(3);
    run_->stop();
    EXPECT_FALSE(feed.runInProgress());
    EXPECT_EQ(indices(), span(0, 13)) << "Stop takes what the acquisition handed over";

    feed.resetStatistics();
    EXPECT_EQ(feed.statistics(0).scans, 0u);
    run_->setRange(1, true);
    go();
    EXPECT_TRUE(feed.empty());
    EXPECT_EQ(feed.channels(), 32) << "differential wiring halves the channels";
    run_->stop();
}

// A chart made while the run goes on joins it from the next scan on.
TEST_F(ChartFeedOnAStream, AFeedMadeDuringARunJoinsIt) {
    go();
    deliver(5);
    ChartFeed &feed = run_->chartFeed();
    EXPECT_TRUE(feed.runInProgress());
    deliver(4);
    feed.drain();
    EXPECT_EQ(indices(), span(5, 9));
    run_->stop();
}

// A chart a whole queue behind loses scans from its own queue alone: the recording's queue gets every one,
// and the scans the chart lost are a gap in its history.
TEST_F(ChartFeedOnAStream, ItsDropsAreGapsAndTheRecordingLosesNothing) {
    ChartFeed &feed = run_->chartFeed();
    go();
    auto recording = std::make_shared<CountsQueue>(Channels, 1 << 15);
    ASSERT_TRUE(run_->stream()->countScans()->attach(recording));
    const int capacity = 1 << 13;
    deliver(capacity + 100);
    feed.drain();
    deliver(10);
    feed.drain();
    EXPECT_EQ(feed.dropped(), 100u);
    EXPECT_EQ(recording->waiting(), static_cast<std::size_t>(capacity + 110));
    std::vector<std::uint64_t> expected = span(0, capacity);
    for (std::uint64_t i = capacity + 100; i < capacity + 110; ++i)
        expected.push_back(i);
    EXPECT_EQ(indices(), expected);
    std::vector<VoltExtent> columns;
    feed.columns(1, capacity, 100, columns);
    EXPECT_TRUE(columns[0].empty() && columns[99].empty()) << "the lost scans are not bridged";
    run_->stop();
}

// At a rate above the default the queue holds half a second of it, so that a chart drained 30 times a second
// shows every scan of a fast stream rather than gaps.
TEST_F(ChartFeedOnAStream, ItsQueueHoldsHalfASecondAtTheRateAskedFor) {
    ChartFeed &feed = run_->chartFeed();
    run_->setPacingHz(100000.0);
    go();
    deliver(40000);
    feed.drain();
    EXPECT_EQ(feed.dropped(), 0u);
    EXPECT_EQ(indices(), span(0, 40000));
    run_->stop();
}
