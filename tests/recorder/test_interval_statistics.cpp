// Rows of statistics per interval against a direct computation in long double, with a stand-in format writer
// that keeps the rows it is handed.
#include "recorder/CsvWriter.h"
#include "recorder/IntervalStatistics.h"
#include "recorder/Recording.h"
#include "recorder/SigrokWriter.h"
#include "recorder/ZipFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <unistd.h>
#include <vector>

using namespace voltview;

namespace {

// Keeps the rows in a vector that the test owns, because the writer itself is moved into the
// object under test. The vector must outlive that object. The two scan methods throw, so
// statistics that let raw scans through to the format writer would fail the test.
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
    // Records only that the call came; the summary is ignored, so a test can pass an empty one.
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
    // Counts are offset binary: bipolar count 0 is -10 V, 32768 is exactly 0 V and 65535 is one
    // step of 20 / 65536 V short of +10 V. Unipolar counts run from 0 V in steps half that size.
    info.voltsPerCount = (bipolar ? 20.0 : 10.0) / 65536.0;
    info.statisticsScans = intervalScans;
    // At 1000 Hz an interval of 4 scans lasts 0.004 s. Both lengths are set together so that they
    // agree; a test that passes 0 scans sets the seconds itself.
    info.statisticsSeconds = static_cast<double>(intervalScans) / info.scanRateHz;
    return info;
}

// A call of writeCounts: its first scan and each scan's counts of the two channels.
struct Call {
    std::uint64_t first;
    // The two channels are interleaved, so the number of scans is half the size.
    std::vector<std::uint16_t> counts;
};

struct Expected {
    std::uint64_t first = 0;
    std::vector<std::vector<double>> volts; // per channel
};

// The rows straight from the definition: each scan's volts into its interval, intervals without a scan left
// out.
std::vector<Expected> direct(const RecordingInfo &info, const std::vector<Call> &calls) {
    // The ordered map gives the rows in order of interval, and an interval exists in it only once
    // a scan has fallen into it.
    std::map<std::uint64_t, Expected> intervals;
    for (const Call &call : calls)
        for (std::size_t s = 0; s < call.counts.size() / 2; ++s) {
            const std::uint64_t scan = call.first + s;
            Expected &e = intervals[scan / info.statisticsScans];
            // The first scan to arrive names the row, not the start of the interval: with
            // intervals of 4 and a recording that begins at scan 5, the row has first scan 5
            // although its interval begins at 4.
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
        // The integer division comes first, so the time is that of the interval's start: first
        // scan 17 with intervals of 4 gives scan 16, which is 0.016 s at 1000 Hz.
        EXPECT_EQ(got[r].seconds,
                  static_cast<double>(want[r].first / info.statisticsScans * info.statisticsScans) /
                      info.scanRateHz);
        for (std::size_t c = 0; c < 2; ++c) {
            const std::vector<double> &v = want[r].volts[c];
            // The reference sums carry more precision than the doubles they are compared with
            // where long double is wider, so their own rounding stays out of the comparison.
            long double sum = 0, squares = 0;
            for (const double x : v) {
                sum += x;
                squares += static_cast<long double>(x) * x;
            }
            const auto n = static_cast<long double>(v.size());
            const auto mean = static_cast<double>(sum / n);
            const auto rms = static_cast<double>(std::sqrt(squares / n));
            const ChannelStatistics &s = got[r].channels[c];
            // An extreme is one of the converted samples, not a sum, so it must match to the last
            // bit.
            EXPECT_EQ(s.minimum, *std::min_element(v.begin(), v.end())) << "channel " << c;
            EXPECT_EQ(s.maximum, *std::max_element(v.begin(), v.end())) << "channel " << c;
            // The tolerance is relative but does not shrink for means under 1 mV. In the bipolar
            // case with extreme counts, channel 0 averages about -0.0005 V out of samples near 10
            // V, and a purely relative bound would ask for more than such cancellation leaves.
            EXPECT_NEAR(s.mean, mean, 1e-12 * std::max(std::fabs(mean), 1e-3)) << "channel " << c;
            // Squares cannot cancel each other, so a relative bound is enough here.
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
    // In the gap case the calls hold scans 0 to 2, 6 to 7 and 17 to 18. With intervals of 4 these
    // fall into intervals 0, 1 and 4, so three rows are due with 3, 2 and 2 scans, and none for
    // intervals 2 and 3. The case of one long call holds ten scans, which make rows of 4, 4 and 2.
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
        // Taken before the move, since the unique_ptr is empty after it. The pointer is good for
        // as long as the statistics object holds its writer.
        RowCatcher *next = catcher.get();
        IntervalStatistics statistics("x.csv", info, std::move(catcher));
        for (const Call &call : c.calls)
            statistics.writeCounts(call.first, call.counts.data(), call.counts.size() / 2);
        // The last interval may still be open here. Flush and finish together must leave exactly
        // one row for it, as the number of rows is compared.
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
    // Polled scans have no fixed rate, so the interval is given in seconds and each scan is placed
    // by the time passed with it.
    info.statisticsSeconds = 0.5;
    std::vector<StatisticsRow> rows;
    IntervalStatistics statistics("x.csv", info, std::make_unique<RowCatcher>(rows));
    // Ten scans of 0.1 in the first interval: summed plainly they make 0.9999999999999999.
    std::uint64_t scan = 0;
    for (int i = 0; i < 10; ++i) {
        // Channel 1 runs from -2 to 7 in steps of 1, so its mean is 25 / 10 = 2.5.
        const double volts[] = {0.1, -2.0 + i};
        statistics.writeVolts(scan++, 0.01 * i, volts);
    }
    const double late[] = {3.0, 4.0};
    // The counter stands at 10 after the loop, so this scan is number 15. Its time of 1.7 s lies
    // in the interval from 1.5 s to 2 s.
    statistics.writeVolts(scan += 5, 1.7, late); // a gap: the intervals at 0.5 s and 1 s have no row
    statistics.finish({});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].scans, 10u);
    EXPECT_EQ(rows[0].seconds, 0.0);
    // Compared exactly on purpose: a plain sum divided by ten falls just short of 0.1, and only
    // the compensated one gives it back.
    EXPECT_EQ(rows[0].channels[0].mean, 0.1);
    EXPECT_EQ(rows[0].channels[0].rms, 0.1);
    EXPECT_EQ(rows[0].channels[1].minimum, -2.0);
    EXPECT_EQ(rows[0].channels[1].maximum, 7.0);
    EXPECT_EQ(rows[0].channels[1].mean, 2.5);
    EXPECT_EQ(rows[1].firstScan, 15u);
    EXPECT_EQ(rows[1].scans, 1u);
    // The row carries the start of its interval, not the 1.7 s at which its only scan came.
    EXPECT_EQ(rows[1].seconds, 1.5);
    EXPECT_EQ(rows[1].channels[1].rms, 4.0);
}

TEST(IntervalStatistics, AScanBeforeOneTakenIsAWriteError) {
    std::vector<StatisticsRow> rows;
    IntervalStatistics statistics("x.csv", streamInfo(false, 4), std::make_unique<RowCatcher>(rows));
    const std::uint16_t counts[] = {1, 2, 3, 4};
    statistics.writeCounts(10, counts, 2);
    // The call before took scans 10 and 11, so scan 11 would be counted twice.
    EXPECT_THROW(statistics.writeCounts(11, counts, 1), WriteError);
}

TEST(IntervalStatistics, ARecordingRefusesAnIntervalShorterThanAScanAndOtherwiseWritesRows) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("statistics-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::vector<StatisticsRow> rows;
    // The interval is left at zero in both units, so the values the factory checks below can only
    // come from the plan.
    RecordingInfo info = streamInfo(false, 0);
    info.statisticsSeconds = 0.0;
    const auto factory = [&](Format, const std::string &, const RecordingInfo &given, bool) {
        // 0.25 s at 1000 Hz is 250 scans.
        EXPECT_EQ(given.statisticsScans, 250u);
        EXPECT_EQ(given.statisticsSeconds, 0.25);
        return std::make_unique<RowCatcher>(rows);
    };
    RecordingPlan plan;
    // 0.0004 s at 1000 Hz is 0.4 of a scan. The rate is known only when the recording begins, so
    // the constructor accepts this plan and begin refuses it.
    plan.everySeconds = 0.0004;
    Recording tooShort((folder / "short.csv").string(), SampleKind::Counts, 2, false, 64, factory,
                       Recording::Clock::now, plan);
    EXPECT_THROW(tooShort.begin(info), RecordingRefused);

    plan.everySeconds = 0.25;
    // The queue has room for all 600 scans, so no claim can fail however late the writer thread
    // runs.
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
    // Read only after the finish, because the rows are written while the recording runs. 600 scans
    // make rows of 250, 250 and 100, the last one short and starting at scan 500.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].firstScan, 500u);
    EXPECT_EQ(rows[2].scans, 100u);
    std::filesystem::remove_all(folder);
}

namespace {

std::string fileText(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A session's entries by name, walked through their local headers.
std::map<std::string, std::string> sessionEntries(const std::string &file) {
    std::map<std::string, std::string> entries;
    // The condition makes sure that a whole fixed header can be read. The walk ends at the first
    // place that is no local header, which in a zip file is where the central directory begins.
    for (std::size_t at = 0; at + zip::LocalHeaderSize <= file.size();) {
        const auto header = zip::readLocalHeader(reinterpret_cast<const unsigned char *>(file.data() + at));
        if (!header)
            break;
        // The name and the extra field vary in length and stand between the fixed header and the
        // data.
        const std::size_t data = at + zip::LocalHeaderSize + header->nameSize + header->extraSize;
        entries[file.substr(at + zip::LocalHeaderSize, header->nameSize)] +=
            file.substr(data, header->entry.size);
        // The entry's size serves as the length of its stored bytes, which holds for entries that
        // are not compressed.
        at = data + header->entry.size;
    }
    return entries;
}

} // namespace

TEST(IntervalStatistics, FormatsShowAGapAsAShortCountAndASessionAsNaN) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("statistics-rows-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    RecordingInfo info = streamInfo(false, 4);
    info.scanRateHz = 4.0; // a row a second
    info.statisticsSeconds = 1.0;
    const auto row = [](std::uint64_t first, std::uint64_t scans, double value) {
        StatisticsRow r;
        r.firstScan = first;
        r.scans = scans;
        // The integer division gives the interval's start in seconds at 4 Hz: first scan 6 gives
        // 1, not 1.5.
        r.seconds = static_cast<double>(first / 4);
        // The order is minimum, maximum, mean and rms, and the values differ so that a swapped
        // column shows. Channel 0's are exact in binary, so they print short and compare equal as
        // floats.
        r.channels = {{value, value + 1, value + 0.5, value + 0.25}, {-value, 1.0, 0.0, 2.0}};
        return r;
    };
    // Interval 1 lost two scans; intervals 2 and 3 all of theirs.
    const std::vector<StatisticsRow> rows{row(0, 4, 1.0), row(6, 2, 2.0), row(16, 4, 3.0)};
    RecordingSummary summary;
    // The scans of the three rows, 4 + 2 + 4, and one past the last scan, 19.
    summary.scansWritten = 10;
    summary.endScan = 20;

    auto csv = createCsvWriter((folder / "rows.csv").string(), info);
    auto session = createSigrokWriter((folder / "rows.sr").string(), info);
    for (const StatisticsRow &r : rows) {
        csv->writeStatistics(r);
        session->writeStatistics(r);
    }
    // Scan 17 lies within scans 16 to 19, which the last row already covers. The checks after the
    // finish also show that the refused calls left nothing in either file.
    EXPECT_THROW(csv->writeStatistics(row(17, 1, 0.0)), WriteError);
    const std::uint16_t counts[2] = {};
    EXPECT_THROW(session->writeCounts(20, counts, 1), WriteError);
    csv->finish(summary);
    session->finish(summary);
    // Scans are counted here, not the three rows.
    EXPECT_EQ(csv->scansInFile(), 10u);
    EXPECT_EQ(session->scansInFile(), 10u);

    std::istringstream lines(fileText(folder / "rows.csv"));
    std::vector<std::string> body;
    // Only the lines starting with "# " are left out, so the line of column names is compared too.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("# ", 0) != 0)
            body.push_back(line);
    EXPECT_EQ(
        body,
        (std::vector<std::string>{
            "time_s,first_scan,scans,ch0_min_V,ch0_max_V,ch0_mean_V,ch0_rms_V,ch1_min_V,ch1_max_V,"
            "ch1_mean_V,ch1_rms_V",
            "0,0,4,1,2,1.5,1.25,-1,1,0,2", "1,6,2,2,3,2.5,2.25,-2,1,0,2", "4,16,4,3,4,3.5,3.25,-3,1,0,2"}));

    const std::map<std::string, std::string> entries = sessionEntries(fileText(folder / "rows.sr"));
    ASSERT_TRUE(entries.count("metadata"));
    // Two channels with four statistics each, and the count of scans, make nine analog channels.
    // The sample rate is that of the rows, not the 4 Hz of the scans.
    EXPECT_NE(entries.at("metadata").find("samplerate=1 Hz\ntotal analog=9\nanalog1=ch0_min\n"),
              std::string::npos);
    EXPECT_NE(entries.at("metadata").find("analog9=scans\n"), std::string::npos);
    const auto samples = [&](int analog) {
        std::string bytes;
        // The dash after the number keeps channel 1 from matching a channel 10.
        for (const auto &[name, data] : entries)
            if (name.rfind("analog-1-" + std::to_string(analog) + "-", 0) == 0)
                bytes += data;
        std::vector<float> values(bytes.size() / sizeof(float));
        // Copied rather than cast, since the bytes of a string need not be aligned for a float.
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
        return values;
    };
    const std::vector<float> scans = samples(9);
    const std::vector<float> means = samples(3);
    // Five samples for three rows: a session has no column of times, so each missing interval must
    // still take its place.
    ASSERT_EQ(scans.size(), 5u);
    ASSERT_EQ(means.size(), 5u);
    EXPECT_EQ(scans[0], 4.0f);
    EXPECT_EQ(scans[1], 2.0f);
    // NaN is unequal even to itself, so it cannot be checked with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(scans[2]) && std::isnan(scans[3]) && std::isnan(means[2]));
    EXPECT_EQ(scans[4], 4.0f);
    EXPECT_EQ(means[4], 3.5f);
    std::filesystem::remove_all(folder);
}
