// The chart's history against brute force over every scan appended, and the run's statistics against a direct
// computation in long double.
#include "recorder/history/RunStatistics.h"
#include "recorder/history/ScanHistory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace voltview;

namespace {

// Scans::add takes no scan at this index, because end() is the newest index plus one and would
// wrap to 0. Elsewhere it serves as the open end of a sample range and as the widest column asked
// for.
constexpr std::uint64_t Last = std::numeric_limits<std::uint64_t>::max();

// Indices first to first + count - 1.
struct Stretch {
    std::uint64_t first;
    std::uint64_t count;
};

// checkCase needs at least one scan that Scans::add accepts, since begin() and end() read the
// first and last index held. Stretches may overlap or step back; those scans are offered to both
// sides and must be dropped by both.
struct HistoryCase {
    const char *name;
    std::vector<Stretch> stretches; // appended in order, in batches of up to `batch` scans
    std::size_t batch;
    // Scans at these indices are loud: far above or below every other sample of their channel.
    std::vector<std::uint64_t> spikes;
    // Shrinks the budgets to 37 whole scans and a short store for each level, and turns on the
    // checks of coarse buckets and of bytes(). Such a run must be long enough that buckets under
    // 4096 scans no longer reach its start.
    bool tinyBudget;
};

// Counts stay within 1000 to 60000 and doubles within -1 to 1, so a loud sample is always the
// extreme of a column it falls into.
template <class Sample> Sample quiet(std::mt19937_64 &random) {
    if constexpr (std::is_floating_point_v<Sample>)
        return std::uniform_real_distribution<double>(-1.0, 1.0)(random);
    else
        return static_cast<Sample>(std::uniform_int_distribution<int>(1000, 60000)(random));
}

// Odd indices go high and even ones low. Spikes at 15 and 16 therefore pull opposite ways, and a
// scan put on the wrong side of that bucket edge changes an extreme on both sides.
template <class Sample> Sample loud(std::uint64_t index) {
    if constexpr (std::is_floating_point_v<Sample>)
        return index % 2 ? 1e300 : -1e300;
    else
        return index % 2 ? 65535 : 0;
}

// Every scan the history took, and the extremes brute force finds among them.
template <class Sample> class Scans {
public:
    explicit Scans(int channels) : channels_(static_cast<std::size_t>(channels)) {}

    // Restates the rule for accepting scans that the history is held to: indices strictly rise.
    // After 0 to 49, a stretch from 40 to 59 adds only 50 to 59. The order also matters here, as
    // position() searches indices_ by bisection.
    void add(std::uint64_t index, const Sample *samples) {
        if (index == Last || (!indices_.empty() && index <= indices_.back()))
            return;
        indices_.push_back(index);
        samples_.insert(samples_.end(), samples, samples + channels_);
    }
    // Valid only once a scan has been taken, as front() and back() need a non-empty vector.
    std::uint64_t begin() const { return indices_.front(); }
    std::uint64_t end() const { return indices_.back() + 1; }
    const std::vector<std::uint64_t> &indices() const { return indices_; }
    // When `from` falls in a gap, the result starts at the next index held; past the newest scan
    // it is empty.
    std::vector<IndexedSample<Sample>> held(int channel, std::uint64_t from) const {
        std::vector<IndexedSample<Sample>> out;
        for (std::size_t i = position(from); i < indices_.size(); ++i)
            out.push_back({indices_[i], samples_[i * channels_ + static_cast<std::size_t>(channel)]});
        return out;
    }
    // Each channel's extremes over scans a to b - 1 (b past the last index when `bounded` is false).
    std::vector<SampleExtent<Sample>> extents(std::uint64_t a, std::uint64_t b, bool bounded) const {
        // A column that no scan falls into keeps this inverted pair, minimum above maximum, and
        // the caller then asks empty() about it.
        std::vector<SampleExtent<Sample>> e(
            channels_, {std::numeric_limits<Sample>::max(), std::numeric_limits<Sample>::lowest()});
        // Without `bounded`, b is not looked at, since the caller's a + width may have wrapped to
        // a small number.
        for (std::size_t i = position(a); i < indices_.size() && (!bounded || indices_[i] < b); ++i)
            for (std::size_t c = 0; c < channels_; ++c) {
                const Sample v = samples_[i * channels_ + c];
                e[c].minimum = std::min(e[c].minimum, v);
                e[c].maximum = std::max(e[c].maximum, v);
            }
        return e;
    }

private:
    // The place of the first scan at or after `index`, or the number of scans when there is none,
    // which makes the loops above run zero times.
    std::size_t position(std::uint64_t index) const {
        return static_cast<std::size_t>(std::lower_bound(indices_.begin(), indices_.end(), index) -
                                        indices_.begin());
    }

    std::size_t channels_;
    std::vector<std::uint64_t> indices_;
    // One row per entry of indices_, channels side by side: channel c of row i is at i * channels_
    // + c.
    std::vector<Sample> samples_;
};

// Compares one view, as wide as the history itself chooses, with brute force. A failed ASSERT
// leaves only this helper, so the caller goes on with the remaining views.
template <class Sample>
void expectColumns(const ScanHistory<Sample> &history, const Scans<Sample> &scans, std::uint64_t wanted,
                   std::uint64_t from) {
    const std::uint64_t width = history.viewColumnScans(wanted, from);
    const std::uint64_t firstColumn = from / width;
    SCOPED_TRACE("wanted " + std::to_string(wanted) + " from " + std::to_string(from) + ": columns of " +
                 std::to_string(width) + " from column " + std::to_string(firstColumn));
    // The smallest whole number of buckets at or above the width wanted, unless that reaches past the last
    // index; and for the view, one that holds at its first column too.
    const std::uint64_t finest = history.finestBucket(from);
    // With buckets of 16 and 17 wanted, the answer must be 32: a multiple of 16, and 15 above what
    // was asked, which is less than one bucket. A width near Last has no such multiple in range,
    // hence the second way to pass.
    const std::uint64_t rounded = history.columnScans(wanted, from);
    ASSERT_EQ(rounded % finest, 0u);
    ASSERT_TRUE((rounded >= wanted && rounded - wanted < finest) || rounded > Last / 2);
    // The first column starts at or before `from`, where perhaps only coarser buckets are left.
    // Asking again at that start must give the same width back, or columns() could not serve the
    // view.
    ASSERT_EQ(history.columnScans(width, firstColumn * width), width);
    ASSERT_TRUE(width >= wanted || width > Last / 2);
    // Columns before the run, all of it, and two past its end, at most 3000.
    std::uint64_t first = firstColumn;
    // Skips a long empty lead-in but keeps two columns before the run. With columns of one scan
    // and a view starting 100 before the run, it moves to 2 before. The first comparison keeps the
    // unsigned subtraction in the second from wrapping.
    if (scans.begin() / width > first && scans.begin() / width - first > 2)
        first = scans.begin() / width - 2;
    // The column that holds the index Last; none starts after it.
    const std::uint64_t lastColumn = Last / width;
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>({3000, lastColumn - first + 1, (scans.end() - 1) / width - first + 3}));
    std::vector<SampleExtent<Sample>> out(static_cast<std::size_t>(history.channels()) * count);
    history.columns(width, first, count, out);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t a = (first + i) * width;
        // The end of the last column does not fit in 64 bits. At a width of 16 it starts at 2^64 -
        // 16 and a + width wraps to 0, so that column is taken as unbounded.
        const std::vector<SampleExtent<Sample>> wants = scans.extents(a, a + width, first + i < lastColumn);
        for (std::size_t c = 0; c < wants.size(); ++c) {
            const SampleExtent<Sample> want = wants[c];
            // The output holds all columns of channel 0, then all of channel 1, and so on, so the
            // stride is the number of columns asked for.
            const SampleExtent<Sample> got = out[c * count + i];
            // Emptiness is compared first, because the extremes of an empty column are mere
            // starting values.
            ASSERT_EQ(got.empty(), want.empty()) << "channel " << c << " column " << first + i;
            if (!want.empty()) {
                ASSERT_EQ(got.minimum, want.minimum) << "channel " << c << " column " << first + i;
                ASSERT_EQ(got.maximum, want.maximum) << "channel " << c << " column " << first + i;
            }
        }
    }
}

// Feeds the same scans to the history and to the brute-force record, then compares ends, gaps,
// whole samples and columns.
template <class Sample> void checkCase(const HistoryCase &test) {
    constexpr int channels = 3;
    const std::size_t rawScans = test.tinyBudget ? 37 : 100000;
    // The first figure is the room for rawScans scans: 37 * 3 * 2 = 222 bytes for 16-bit counts.
    // The tiny second one is room for 20 buckets, each a minimum and a maximum for three channels.
    const typename ScanHistory<Sample>::Budget budget{rawScans * channels * sizeof(Sample),
                                                      test.tinyBudget ? 20 * 2 * channels * sizeof(Sample)
                                                                      : std::size_t{1} << 20};
    ScanHistory<Sample> history(channels, budget);
    Scans<Sample> scans(channels);
    // The fixed seed gives a case the same samples each time it runs.
    std::mt19937_64 random(7);
    std::vector<Sample> samples;
    std::vector<std::uint64_t> indices;
    // Both vectors are emptied together, since row i of `samples` belongs to entry i of `indices`.
    auto flush = [&] {
        history.append(samples.data(), indices.data(), indices.size());
        samples.clear();
        indices.clear();
    };
    // The inner loop stops on != and not on <, because the stretch {Last, 1} ends at Last + 1,
    // which wraps to 0. With < it would never offer the scan at Last.
    for (const Stretch &stretch : test.stretches)
        for (std::uint64_t index = stretch.first; index != stretch.first + stretch.count; ++index) {
            // Channel 1 stays quiet at a spike, so mixing up channels shows. Channels 0 and 2 get
            // indices two apart, hence of equal parity, and both go the same way.
            const bool spike = std::find(test.spikes.begin(), test.spikes.end(), index) != test.spikes.end();
            for (int c = 0; c < channels; ++c)
                samples.push_back(spike && c != 1 ? loud<Sample>(index + static_cast<std::uint64_t>(c))
                                                  : quiet<Sample>(random));
            indices.push_back(index);
            // Must come before the flush, which clears the row this pointer leads to.
            scans.add(index, samples.data() + samples.size() - channels);
            if (indices.size() == test.batch)
                flush();
        }
    // Hands over what is left. With a batch of 1 nothing is, and this appends zero scans, which
    // must change nothing.
    flush();

    EXPECT_EQ(history.beginIndex(), scans.begin());
    EXPECT_EQ(history.endIndex(), scans.end());
    // The jumps, from the scans the history took.
    const std::vector<std::uint64_t> &all = scans.indices();
    // A gap runs from the first missing index to the next one held: 3 to 9 followed by 12 gives
    // {10, 12}.
    std::vector<ScanGap> gaps;
    for (std::size_t i = 1; i < all.size(); ++i)
        if (all[i] != all[i - 1] + 1)
            gaps.push_back({all[i - 1] + 1, all[i]});
    ASSERT_EQ(history.gaps().size(), gaps.size());
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        EXPECT_EQ(history.gaps()[i].first, gaps[i].first);
        EXPECT_EQ(history.gaps()[i].end, gaps[i].end);
    }

    // The whole scans are those of the newest rawScans indices.
    const std::uint64_t rawFirst =
        std::max(scans.begin(), scans.end() > rawScans ? scans.end() - rawScans : 0);
    EXPECT_EQ(history.finestBucket(rawFirst), 1u);
    if (rawFirst > scans.begin()) {
        EXPECT_GT(history.finestBucket(rawFirst - 1), 1u);
    }
    std::vector<IndexedSample<Sample>> got;
    for (int c = 0; c < channels; ++c) {
        // Asks for the whole range of indices, so the size check also proves that nothing older
        // than rawFirst comes back.
        history.samples(c, 0, Last, got);
        // rawFirst counts indices, not scans, so it may lie in a gap. In the restart case it is
        // Far - 97000, and only the 3000 scans from Far on are expected.
        const std::vector<IndexedSample<Sample>> want = scans.held(c, rawFirst);
        ASSERT_EQ(got.size(), want.size()) << "channel " << c;
        for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(got[i].index, want[i].index);
            ASSERT_EQ(got[i].value, want[i].value);
        }
    }

    // Twenty buckets of 256 scans span 5120 indices, far short of the 160000 in the first tiny
    // case, so the start is left to larger ones.
    if (test.tinyBudget) {
        // Only coarse buckets reach back to the start, and the stores stay within their budgets: the whole
        // scans', and each of at most six levels' with its open bucket; a little for the gaps.
        EXPECT_GE(history.finestBucket(scans.begin()), 4096u);
        EXPECT_LE(history.bytes(),
                  budget.rawBytes + 6 * (budget.levelBytes + 2 * channels * sizeof(Sample)) + 2048);
    }

    const std::uint64_t span = scans.end() - scans.begin();
    // Views from before the run, its start, a third of the way in, near its end, its last scan and
    // past its end. The conditions keep the sums from wrapping when the run starts near 0 or ends
    // near Last.
    const std::uint64_t froms[] = {scans.begin() >= 100 ? scans.begin() - 100 : 0,
                                   scans.begin(),
                                   scans.begin() + span / 3,
                                   scans.end() - std::min<std::uint64_t>(span, 50),
                                   scans.end() - 1,
                                   scans.end() + (scans.end() < Last - 10 ? 10 : 0)};
    // Widths on and beside the bucket sizes 16 and 256, others that are no power of 16, and widths
    // far larger than a run.
    const std::uint64_t wanteds[] = {
        1, 2, 15, 16, 17, 255, 256, 300, 4096, 5000, 70000, 1u << 20, std::uint64_t{1} << 40, Last};
    for (const std::uint64_t from : froms)
        for (const std::uint64_t wanted : wanteds)
            expectColumns(history, scans, wanted, from);
    for (const Stretch &stretch : test.stretches)
        for (const std::uint64_t wanted : wanteds)
            expectColumns(history, scans, wanted, stretch.first);
    // Where each level's oldest bucket held begins, and just before: the finest columns there.
    for (std::uint64_t bucket = 1; bucket <= history.finestBucket(0); bucket *= 16) {
        // Bisects for the smallest index whose finest bucket is no larger than `bucket`. This
        // relies on finestBucket() never growing as the index rises. For single scans in the first
        // tiny case it lands on 160000 - 37 = 159963.
        std::uint64_t low = 0;
        std::uint64_t high = Last;
        while (low < high) {
            const std::uint64_t middle = low + (high - low) / 2;
            if (history.finestBucket(middle) <= bucket)
                high = middle;
            else
                low = middle + 1;
        }
        expectColumns<Sample>(history, scans, 1, low);
        // One index earlier the history must fall back to a coarser width. Index 0 has nothing
        // before it.
        if (low > 0)
            expectColumns<Sample>(history, scans, 1, low - 1);
    }
}

// 2^40 is 16^10, so a run starting here begins exactly on the edge of a bucket at each level up to
// that size.
const std::uint64_t Far = std::uint64_t{1} << 40;

const HistoryCase HistoryCases[] = {
    {"one scan", {{5, 1}}, 64, {}, false},
    {"one scan at 0, a spike", {{0, 1}}, 64, {0}, false},
    {"spikes on the edges of buckets of every level",
     {{0, 70000}},
     1000,
     {0, 15, 16, 255, 256, 4095, 4096, 65535, 65536, 69999},
     false},
    {"gaps inside a bucket and across buckets",
     {{3, 7}, {12, 28}, {47, 2}, {300, 4700}, {9000, 100}},
     7,
     {12, 48, 300},
     false},
    {"a restart far ahead, past every ring", {{0, 3000}, {Far, 3000}}, 256, {2999, Far}, false},
    {"a start late in a run, one scan at a time", {{123456789, 600}}, 1, {123456800}, false},
    {"scans at or before the newest are ignored",
     {{0, 50}, {40, 20}, {59, 1}, {100, 1}, {100, 10}},
     13,
     {45, 55},
     false},
    {"the end of the indices: the last index is none",
     {{Last - 5000, 5000}, {Last, 1}},
     100,
     {Last - 1, Last - 4096},
     false},
    {"many levels in a tiny budget: the rings wrap and old detail goes",
     {{0, 150000}, {150010, 9990}},
     333,
     {0, 17, 4096, 100000, 149999, 150010, 159999},
     true},
    {"a tiny budget and a gap longer than every ring but the coarsest",
     {{0, 20000}, {5000000, 100}},
     1000,
     {19999, 5000000},
     true},
};

} // namespace

// Runs the whole table for both sample types; the traces name the case and type in a failure
// message.
TEST(ScanHistory, ColumnsAndSamplesMatchBruteForce) {
    for (const HistoryCase &test : HistoryCases) {
        SCOPED_TRACE(test.name);
        {
            SCOPED_TRACE("counts");
            checkCase<std::uint16_t>(test);
        }
        {
            SCOPED_TRACE("volts");
            checkCase<double>(test);
        }
    }
}

TEST(ScanHistory, ClearStartsANewRunAndBadRequestsAreRefused) {
    using History = ScanHistory<std::uint16_t>;
    EXPECT_THROW(History(0), std::invalid_argument);
    EXPECT_THROW(History(65), std::invalid_argument);

    // Room for 16 whole scans of two channels, and for 16 buckets of two extremes per channel. The
    // 1000 scans below overrun both.
    History history(2, {16 * 2 * sizeof(std::uint16_t), 16 * 4 * sizeof(std::uint16_t)});
    std::vector<std::uint16_t> samples;
    std::vector<std::uint64_t> indices;
    for (std::uint16_t i = 0; i < 1000; ++i) {
        samples.insert(samples.end(), {i, static_cast<std::uint16_t>(2000 - i)});
        indices.push_back(1000 + i);
    }
    history.append(samples.data(), indices.data(), indices.size());
    // The refusal of finestBucket(1000) + 1 below depends on this: if the finest bucket were 1,
    // the width 2 would be a multiple of it and allowed.
    ASSERT_GT(history.finestBucket(1000), 1u);

    // Two channels of four columns each, the size the requests for four columns need.
    std::vector<SampleExtent<std::uint16_t>> out(2 * 4);
    EXPECT_THROW(history.columns(0, 0, 4, out), std::invalid_argument);
    EXPECT_THROW(history.columns(history.finestBucket(1000) + 1, 0, 4, out), std::invalid_argument);
    // Index 1990 is among the newest 16 scans, so single-scan columns are allowed there. The fault
    // is the size: five columns of two channels need 10 places and there are 8.
    EXPECT_THROW(history.columns(1, 1990, 5, out), std::invalid_argument);
    // This column would start at about twice the largest index.
    EXPECT_THROW(history.columns(16, Last / 8, 1, out), std::invalid_argument);
    std::vector<IndexedSample<std::uint16_t>> got;
    EXPECT_THROW(history.samples(2, 0, Last, got), std::out_of_range);
    EXPECT_THROW(history.samples(-1, 0, Last, got), std::out_of_range);

    // A new run may start below where the last one ended.
    history.clear();
    EXPECT_TRUE(history.empty());
    EXPECT_EQ(history.bytes(), 0u);
    // Appending zero scans must not start a run, even though the index pointer leads to a real
    // value.
    history.append(samples.data(), indices.data() + 995, 0);
    EXPECT_TRUE(history.empty());
    const std::uint16_t scans[] = {7, 70, 8, 80};
    const std::uint64_t restart[] = {3, 4};
    history.append(scans, restart, 2);
    EXPECT_EQ(history.beginIndex(), 3u);
    EXPECT_EQ(history.endIndex(), 5u);
    // The step from the cleared run's 1999 down to 3 is not a gap.
    EXPECT_TRUE(history.gaps().empty());
    // Columns 3 and 4 hold one scan each and column 5 lies past the end. Channel 1 starts at
    // out[3], because the stride is the count of 3 and not the four columns that `out` has room
    // for.
    history.columns(1, 3, 3, out);
    EXPECT_EQ(out[0].minimum, 7);
    EXPECT_EQ(out[1].maximum, 8);
    EXPECT_TRUE(out[2].empty());
    EXPECT_EQ(out[3 + 0].minimum, 70);
    history.samples(1, 0, Last, got);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].index, 4u);
    EXPECT_EQ(got[1].value, 80);
}

namespace {

// The figures straight from the definition, summed in long double with compensation: far closer than the
// doubles under test can be.
ChannelFigures directFigures(const std::vector<double> &volts) {
    ChannelFigures f;
    f.scans = volts.size();
    // Needs at least one value: on an empty vector this would read through the end iterator.
    f.minimum = *std::min_element(volts.begin(), volts.end());
    f.maximum = *std::max_element(volts.begin(), volts.end());
    long double sum = 0, sumError = 0, squares = 0, squaresError = 0;
    // Kahan summation: `error` keeps what rounding added to the total, and the next value is
    // lowered by it. With five decimal digits, 10000 + 3.7 gives 10004 and an error of 0.3.
    // Letting the compiler reorder the arithmetic, as fast-math options do, would reduce the error
    // to 0 and lose the correction.
    auto add = [](long double &total, long double &error, long double v) {
        const long double y = v - error;
        const long double t = total + y;
        error = (t - total) - y;
        total = t;
    };
    for (const double v : volts) {
        add(sum, sumError, v);
        // The cast comes before the product, so the square is not first rounded to a double.
        add(squares, squaresError, static_cast<long double>(v) * v);
    }
    const auto n = static_cast<long double>(volts.size());
    f.mean = static_cast<double>(sum / n);
    f.rms = static_cast<double>(std::sqrt(squares / n));
    f.peakToPeak = f.maximum - f.minimum;
    return f;
}

// Scans and extremes must match exactly. The mean's tolerance also scales with the maximum,
// because values swinging between -5 and 5 have a mean near 0, and a margin relative to that alone
// would be almost nothing.
void expectFigures(const ChannelFigures &got, const ChannelFigures &want) {
    EXPECT_EQ(got.scans, want.scans);
    EXPECT_EQ(got.minimum, want.minimum);
    EXPECT_EQ(got.maximum, want.maximum);
    EXPECT_EQ(got.peakToPeak, want.peakToPeak);
    // A few units in the last place of a double.
    EXPECT_NEAR(got.mean, want.mean, 4e-16 * std::max(std::fabs(want.mean), std::fabs(want.maximum)));
    EXPECT_NEAR(got.rms, want.rms, 4e-16 * want.rms);
}

} // namespace

TEST(RunStatistics, CountsMatchADirectComputation) {
    const struct {
        const char *name;
        RangeCode code;
        std::vector<std::uint16_t> scan; // two channels, repeated
        // Squares of 65535 summed over 3000000 scans reach about 1.29e16, past 2^53, beyond which
        // a double no longer holds every integer.
        std::size_t times;
        bool noisy; // plus a random count on the first channel
    } cases[] = {
        {"one scan, 0 to 10 V", 0, {1234, 40000}, 1, false},
        {"the extreme counts, many of them, 0 to 10 V", 0, {0, 65535}, 3000000, false},
        {"the extreme counts across 0 V, ±10 V", 1, {0, 65535}, 3000000, false},
        {"near 0 V, where the squares would cancel, ±1 V", 7, {32768, 32767}, 1000000, true},
        {"noise over the whole range, ±5 V", 3, {0, 65535}, 200000, true},
    };
    std::mt19937 random(11);
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        RunStatistics<std::uint16_t> statistics(2, test.code);
        std::vector<std::uint16_t> counts;
        std::vector<double> volts[2];
        for (std::size_t i = 0; i < test.times; ++i)
            for (std::size_t c = 0; c < 2; ++c) {
                // The cast wraps modulo 65536: count 0 with noise of -3000 becomes 62536. The last
                // case thus gets values near both ends of the range.
                std::uint16_t count = test.scan[c];
                if (test.noisy && c == 0)
                    count = static_cast<std::uint16_t>(
                        count + std::uniform_int_distribution<int>(-3000, 3000)(random));
                counts.push_back(count);
                // The reference works on converted volts while the statistics get raw counts, so
                // the figures must come out in volts.
                volts[c].push_back(countToVolts(count, test.code));
            }
        // In uneven parts, as scans arrive.
        for (std::size_t done = 0, part = 1; done < test.times; part = part * 3 + 1) {
            // The parts hold 1, 4, 13, 40 scans and so on, the last one cut to what remains. The
            // figures must not depend on how the scans were split.
            const std::size_t take = std::min(part, test.times - done);
            statistics.add(counts.data() + done * 2, take);
            done += take;
        }
        for (int c = 0; c < 2; ++c) {
            SCOPED_TRACE("channel " + std::to_string(c));
            expectFigures(statistics.figures(c), directFigures(volts[c]));
        }
    }
}

TEST(RunStatistics, VoltsMatchADirectComputationWhereAPlainSumWouldNot) {
    // A large offset under small noise: a running sum in doubles drifts by far more than a few units in
    // the last place over a million scans.
    std::mt19937_64 random(5);
    std::normal_distribution<double> noise(0.0, 1e-3);
    const std::size_t scans = 1000000;
    std::vector<double> samples;
    std::vector<double> volts[3];
    for (std::size_t i = 0; i < scans; ++i) {
        // A large offset, a small negative one, and a square wave whose mean is near 0 while its
        // rms is near 5.
        const double scan[3] = {1000.1 + noise(random), -0.3 + noise(random),
                                (i % 2 ? 5.0 : -5.0) + noise(random)};
        for (std::size_t c = 0; c < 3; ++c) {
            samples.push_back(scan[c]);
            volts[c].push_back(scan[c]);
        }
    }
    RunStatistics<double> statistics(3);
    statistics.add(samples.data(), scans);
    double plain = 0.0;
    for (const double v : volts[0])
        plain += v;
    const ChannelFigures want = directFigures(volts[0]);
    // Shows that the data are hard enough: the plain sum must miss by over 4e-15 of the mean, ten
    // times what expectFigures allows. Otherwise the comparison below could pass without any
    // compensation.
    ASSERT_GT(std::fabs(plain / static_cast<double>(scans) - want.mean), 4e-15 * want.mean);
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        expectFigures(statistics.figures(c), directFigures(volts[c]));
    }
}

TEST(RunStatistics, ResetStartsAgainAndNoScanHasNoFigures) {
    RunStatistics<std::uint16_t> counts(1, 1);
    RunStatistics<double> volts(1);
    for (const ChannelFigures &f : {counts.figures(0), volts.figures(0)}) {
        EXPECT_EQ(f.scans, 0u);
        // NaN compares unequal even to itself, so these checks use isnan and not expectFigures.
        EXPECT_TRUE(std::isnan(f.minimum) && std::isnan(f.maximum) && std::isnan(f.mean) &&
                    std::isnan(f.rms) && std::isnan(f.peakToPeak));
    }
    // Count 0 is -10 V in this range. Had reset() kept it, the minimum below would be -10 and not
    // 0.
    const std::uint16_t before[] = {0, 65535};
    // Over ±10 V a count is worth 20 / 65536 V, so 32768 is 0 V and 49152, which is 16384 higher,
    // is 5 V.
    const std::uint16_t after[] = {32768, 49152};
    counts.add(before, 2);
    counts.reset();
    counts.add(after, 2);
    expectFigures(counts.figures(0), directFigures({0.0, 5.0}));

    // Volts that were all NaN have no extremes.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN samples still count as scans, so the figures must tell "two scans, no extremes" from "no
    // scans".
    const double nans[] = {nan, nan};
    volts.add(nans, 2);
    const ChannelFigures f = volts.figures(0);
    EXPECT_EQ(f.scans, 2u);
    EXPECT_TRUE(std::isnan(f.minimum) && std::isnan(f.maximum) && std::isnan(f.mean) &&
                std::isnan(f.peakToPeak));
}

TEST(RunStatistics, RefusesChannelsOutsideItsRange) {
    EXPECT_THROW(RunStatistics<double>(0), std::invalid_argument);
    EXPECT_THROW(RunStatistics<std::uint16_t>(65, 0), std::invalid_argument);
    // Channels 0 and 1 exist; 2 and -1 are the nearest numbers outside on either side.
    RunStatistics<double> statistics(2);
    EXPECT_THROW(statistics.figures(2), std::out_of_range);
    EXPECT_THROW(statistics.figures(-1), std::out_of_range);
}
