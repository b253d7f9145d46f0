// Rows of statistics per interval against a direct computation in long double, with a stand-in format writer
// that keeps the rows it is handed.
#include "recorder/IntervalStatistics.h"
#include "recorder/Recording.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <unistd.h>
#include <vector>

using namespace voltview;

namespace {

class RowCatcher : public ScanWriter {
public:
    explicit RowCatcher(std::vector<StatisticsRow> &rows) : rows_(rows) {}
    void writeCounts(std::uint64_t, const std::uint16_t *, std::size_t) override {
        throw WriteError("a row catcher takes rows");
    }
    void writeVolts(std::uint64_t, double, const double *) override {
        throw WriteError("a row catcher takes rows");
    }
    void writeStatistics(const StatisticsRow &row) override { rows_.push_back(row); }
    void flush() override {}
    void finish(const RecordingSummary &) override { finished_ = true; }
    std::uint64_t scansInFile() const override { return 0; }
    std::uint64_t bytesOnDisk() const override { return 0; }
    bool finished_ = false;

private:
    std::vector<StatisticsRow> &rows_;
};

RecordingInfo streamInfo(bool bipolar, std::uint64_t intervalScans) {
    RecordingInfo info;
    info.kind = SampleKind::Counts;
    info.channels = 2;
    info.scanRateHz = 1000.0;
    info.lowVolts = bipolar ? -10.0 : 0.0;
    info.voltsPerCount = (bipolar ? 20.0 : 10.0) / 65536.0;
    info.statisticsScans = intervalScans;
    info.statisticsSeconds = static_cast<double>(intervalScans) / info.scanRateHz;
    return info;
}

// A call of writeCounts: its first scan and each scan's counts of the two channels.
struct Call {
    std::uint64_t first;
    std::vector<std::uint16_t> counts;
};

struct Expected {
    std::uint64_t first = 0;
    std::vector<std::vector<double>> volts; // per channel
};

// The rows straight from the definition: each scan's volts into its interval, intervals without a scan left
// out.
std::vector<Expected> direct(const RecordingInfo &info, const std::vector<Call> &calls) {
    std::map<std::uint64_t, Expected> intervals;
    for (const Call &call : calls)
        for (std::size_t s = 0; s < call.counts.size() / 2; ++s) {
            const std::uint64_t scan = call.first + s;
            Expected &e = intervals[scan / info.statisticsScans];
            if (e.volts.empty()) {
                e.first = scan;
                e.volts.resize(2);
            }
            for (std::size_t c = 0; c < 2; ++c)
                e.volts[c].push_back(call.counts[s * 2 + c] * info.voltsPerCount + info.lowVolts);
        }
    std::vector<Expected> rows;
    for (auto &[interval, e] : intervals)
        rows.push_back(e);
    return rows;
}

void expectRows(const RecordingInfo &info, const std::vector<StatisticsRow> &got,
                const std::vector<Expected> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t r = 0; r < want.size(); ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        EXPECT_EQ(got[r].firstScan, want[r].first);
        EXPECT_EQ(got[r].scans, want[r].volts[0].size());
        EXPECT_EQ(got[r].seconds,
                  static_cast<double>(want[r].first / info.statisticsScans * info.statisticsScans) /
                      info.scanRateHz);
        for (std::size_t c = 0; c < 2; ++c) {
            const std::vector<double> &v = want[r].volts[c];
            long double sum = 0, squares = 0;
            for (const double x : v) {
                sum += x;
                squares += static_cast<long double>(x) * x;
            }
            const auto n = static_cast<long double>(v.size());
            const auto mean = static_cast<double>(sum / n);
            const auto rms = static_cast<double>(std::sqrt(squares / n));
            const ChannelStatistics &s = got[r].channels[c];
            EXPECT_EQ(s.minimum, *std::min_element(v.begin(), v.end())) << "channel " << c;
            EXPECT_EQ(s.maximum, *std::max_element(v.begin(), v.end())) << "channel " << c;
            EXPECT_NEAR(s.mean, mean, 1e-12 * std::max(std::fabs(mean), 1e-3)) << "channel " << c;
            EXPECT_NEAR(s.rms, rms, 1e-12 * rms) << "channel " << c;
        }
    }
}

std::vector<std::uint16_t> repeated(std::initializer_list<std::uint16_t> scan, std::size_t times) {
    std::vector<std::uint16_t> counts;
    for (std::size_t i = 0; i < times; ++i)
        counts.insert(counts.end(), scan);
    return counts;
}

} // namespace

TEST(IntervalStatistics, RowsOfAStreamMatchADirectComputation) {
    const struct {
        const char *name;
        bool bipolar;
        std::uint64_t intervalScans;
        std::vector<Call> calls;
    } cases[] = {
        {"one scan", false, 10, {{0, {1234, 40000}}}},
        {"boundaries inside one call, the last interval short",
         true,
         4,
         {{0, {0, 1, 65535, 3, 7, 9, 100, 200, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10}}}},
        {"a gap makes a short count; intervals with no scan have no row",
         false,
         4,
         {{0, {1, 2, 3, 4, 5, 6}}, {6, {7, 8, 9, 10}}, {17, {11, 12, 13, 14}}}},
        {"armed in the middle of an interval", true, 4, {{5, {32768, 32767, 32769, 32768, 0, 65535}}}},
        {"the extreme counts, many of them",
         false,
         100000,
         {{0, repeated({0, 65535}, 50000)}, {50000, repeated({65535, 0}, 50000)}}},
        {"the extreme counts across zero volts",
         true,
         100000,
         {{0, repeated({0, 65535}, 30001)}, {30001, repeated({65535, 0}, 29999)}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingInfo info = streamInfo(c.bipolar, c.intervalScans);
        std::vector<StatisticsRow> rows;
        auto catcher = std::make_unique<RowCatcher>(rows);
        RowCatcher *next = catcher.get();
        IntervalStatistics statistics("x.csv", info, std::move(catcher));
        for (const Call &call : c.calls)
            statistics.writeCounts(call.first, call.counts.data(), call.counts.size() / 2);
        statistics.flush();
        statistics.finish({});
        EXPECT_TRUE(next->finished_);
        expectRows(info, rows, direct(info, c.calls));
    }
}

TEST(IntervalStatistics, PolledVoltsFallIntoIntervalsByTimeWithCompensatedSums) {
    RecordingInfo info;
    info.kind = SampleKind::Volts;
    info.channels = 2;
    info.statisticsSeconds = 0.5;
    std::vector<StatisticsRow> rows;
    IntervalStatistics statistics("x.csv", info, std::make_unique<RowCatcher>(rows));
    // Ten scans of 0.1 in the first interval: summed plainly they make 0.9999999999999999.
    std::uint64_t scan = 0;
    for (int i = 0; i < 10; ++i) {
        const double volts[] = {0.1, -2.0 + i};
        statistics.writeVolts(scan++, 0.01 * i, volts);
    }
    const double late[] = {3.0, 4.0};
    statistics.writeVolts(scan += 5, 1.7, late); // a gap: the intervals at 0.5 s and 1 s have no row
    statistics.finish({});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].scans, 10u);
    EXPECT_EQ(rows[0].seconds, 0.0);
    EXPECT_EQ(rows[0].channels[0].mean, 0.1);
    EXPECT_EQ(rows[0].channels[0].rms, 0.1);
    EXPECT_EQ(rows[0].channels[1].minimum, -2.0);
    EXPECT_EQ(rows[0].channels[1].maximum, 7.0);
    EXPECT_EQ(rows[0].channels[1].mean, 2.5);
    EXPECT_EQ(rows[1].firstScan, 15u);
    EXPECT_EQ(rows[1].scans, 1u);
    EXPECT_EQ(rows[1].seconds, 1.5);
    EXPECT_EQ(rows[1].channels[1].rms, 4.0);
}

TEST(IntervalStatistics, AScanBeforeOneTakenIsAWriteError) {
    std::vector<StatisticsRow> rows;
    IntervalStatistics statistics("x.csv", streamInfo(false, 4), std::make_unique<RowCatcher>(rows));
    const std::uint16_t counts[] = {1, 2, 3, 4};
    statistics.writeCounts(10, counts, 2);
    EXPECT_THROW(statistics.writeCounts(11, counts, 1), WriteError);
}

TEST(IntervalStatistics, ARecordingRefusesAnIntervalShorterThanAScanAndOtherwiseWritesRows) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("statistics-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::vector<StatisticsRow> rows;
    RecordingInfo info = streamInfo(false, 0);
    info.statisticsSeconds = 0.0;
    const auto factory = [&](Format, const std::string &, const RecordingInfo &given, bool) {
        EXPECT_EQ(given.statisticsScans, 250u);
        EXPECT_EQ(given.statisticsSeconds, 0.25);
        return std::make_unique<RowCatcher>(rows);
    };
    RecordingPlan plan;
    plan.everySeconds = 0.0004;
    Recording tooShort((folder / "short.csv").string(), SampleKind::Counts, 2, false, 64, factory,
                       Recording::Clock::now, plan);
    EXPECT_THROW(tooShort.begin(info), RecordingRefused);

    plan.everySeconds = 0.25;
    Recording recording((folder / "run.csv").string(), SampleKind::Counts, 2, false, 1024, factory,
                        Recording::Clock::now, plan);
    recording.begin(info);
    for (std::uint64_t scan = 0; scan < 600; ++scan) {
        std::uint16_t *slot = recording.countsQueue()->claim(scan);
        ASSERT_NE(slot, nullptr);
        slot[0] = slot[1] = static_cast<std::uint16_t>(scan);
        recording.countsQueue()->publish(scan, 0.0);
    }
    recording.finish("stop");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].firstScan, 500u);
    EXPECT_EQ(rows[2].scans, 100u);
    std::filesystem::remove_all(folder);
}
