// A run's scans as a chart needs them: the newest scans whole, and for all of the run a min/max pyramid, each
// level Factor times coarser than the one below, its buckets anchored to absolute scan indices (bucket b of
// level L holds scans b * Factor^L to (b + 1) * Factor^L - 1), so that a column of a chart shows exactly the
// extremes of its own scans at any zoom, and a trace does not shimmer as it scrolls. Every level is a ring
// bounded in bytes: memory stays bounded however long the run, the finest detail of old scans going first.
// Scans the history never got (a gap in the indices) stay missing at every level. Lives on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace voltview {

// The extremes of one channel over a column or bucket; empty when it holds no scan.
template <class Sample> struct SampleExtent {
    Sample minimum;
    Sample maximum;
    bool empty() const noexcept { return maximum < minimum; }
};

// Scans first to end - 1 that the history never got.
struct ScanGap {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

// One channel's sample at a scan, for drawing lines through the samples when a span holds fewer scans than
// pixels.
template <class Sample> struct IndexedSample {
    std::uint64_t index;
    Sample value;
};

template <class Sample> class ScanHistory {
public:
    static constexpr std::uint64_t Factor = 16;

    // What each store may hold: the whole scans, and each level of the pyramid; at least Factor scans or
    // buckets, whatever the budget. A chart keeps a stream's counts in the defaults, and polled volts (a scan
    // every 45 ms) in {16 MiB, 24 MiB}. An hour of 10,000 scans/s x 64 then takes 147 MiB: 96 MiB of whole
    // scans (79 s), levels 1 and 2 full at 24 MiB each, and level 3 grown to 3 MiB; a week of polling x 64
    // takes 68 MiB: 16 MiB of whole scans (25 min), 24 and 24 MiB, and 4 MiB.
    struct Budget {
        std::size_t rawBytes = std::size_t{96} << 20;
        std::size_t levelBytes = std::size_t{24} << 20;
    };

    // Scans of `channels` samples each, 1..64; throws std::invalid_argument for any other count.
    explicit ScanHistory(int channels, Budget budget = {});

    int channels() const noexcept;

    // Scans in ascending index order, `channels()` samples each, scan i's at samples[i * channels()]: the
    // layout of a scan queue's run. A jump in the indices is a gap; a scan at or before the newest one is
    // ignored, and so is the last index, 2^64 - 1, which has none after it. A NaN sample is no extreme: the
    // columns leave it out, samples() keeps it.
    void append(const Sample *samples, const std::uint64_t *indices, std::size_t count);
    // Forgets every scan: a new run starts.
    void clear();

    bool empty() const noexcept;
    // The first scan appended since the start or clear(), and one past the newest.
    std::uint64_t beginIndex() const noexcept;
    std::uint64_t endIndex() const noexcept;
    // Gaps between beginIndex() and endIndex(), in order.
    const std::vector<ScanGap> &gaps() const noexcept;

    // The finest bucket still held for every scan from `from` to endIndex(): 1 while the whole scans are
    // held, otherwise Factor^L of the finest level that reaches back that far.
    std::uint64_t finestBucket(std::uint64_t from) const noexcept;
    // The smallest column width at or above `wanted` scans that columns() takes for scans from `from` on: a
    // whole multiple of finestBucket(from), so that each column is exactly its own scans.
    std::uint64_t columnScans(std::uint64_t wanted, std::uint64_t from) const noexcept;
    // The column width for a view from scan `from` on, its first column the one that holds `from`: the
    // smallest that columns() takes from column from / width on, at or above `wanted` scans. (That column
    // may start in older scans than `from`, which only a coarser level still holds.)
    std::uint64_t viewColumnScans(std::uint64_t wanted, std::uint64_t from) const noexcept;

    // Columns of `scansPerColumn` scans anchored at scan 0 (column c holds scans c * scansPerColumn to
    // (c + 1) * scansPerColumn - 1): for columns firstColumn to firstColumn + count - 1, the extremes of
    // every channel, channel ch's column i at out[ch * count + i] (out holds channels() * count). A column
    // without any scan held (a gap, before the run, past its newest scan, or older than every level holds) is
    // empty. Throws std::invalid_argument unless scansPerColumn is columnScans(scansPerColumn, firstColumn *
    // scansPerColumn), when out is too small, or when the first column starts past the last index.
    void columns(std::uint64_t scansPerColumn, std::uint64_t firstColumn, std::size_t count,
                 std::span<SampleExtent<Sample>> out) const;

    // Channel `channel`'s whole scans from `from` to `end` - 1 that are still held, in order (a gap is a jump
    // in their indices); replaces `out`. Throws std::out_of_range for a channel outside 0..channels() - 1.
    void samples(int channel, std::uint64_t from, std::uint64_t end,
                 std::vector<IndexedSample<Sample>> &out) const;

    // Bytes held by every store: what each has taken so far, which grows as it fills, up to its budget.
    std::size_t bytes() const noexcept;

private:
    // One level of the pyramid. Its ring holds the closed buckets from `first` on, each channels() minima
    // then channels() maxima; bucket `open`, the newest, is still gathering the closed buckets of the level
    // below (level 1: the scans), which it takes as each one closes.
    struct Level {
        std::vector<Sample> ring; // grows as it fills, up to capacity buckets
        std::uint64_t origin = 0; // the bucket at the start of the ring
        std::uint64_t first = 0;
        std::uint64_t open = 0;
        std::vector<Sample> gathering;
    };

    std::size_t bucketSize() const noexcept { return 2 * static_cast<std::size_t>(channels_); }
    void start(std::uint64_t index);
    void closeBuckets(std::uint64_t index);
    void addLevel();
    void storeScans(std::uint64_t index, const Sample *scans, std::size_t count);
    Sample *levelBucket(Level &level, std::uint64_t bucket);
    const Sample *heldBucket(const Level &level, std::uint64_t bucket) const noexcept;
    using GapIterator = std::vector<ScanGap>::const_iterator;
    void mergeBuckets(std::size_t level, std::uint64_t first, std::uint64_t last,
                      Sample *extent) const noexcept;
    void mergeScans(std::uint64_t from, std::uint64_t end, GapIterator &gap, Sample *extent) const noexcept;

    int channels_;
    std::size_t rawCapacity_;   // scans
    std::size_t levelCapacity_; // buckets
    std::vector<Sample> raw_;   // scan i at (i - rawOrigin_) modulo rawCapacity_
    std::uint64_t rawOrigin_ = 0;
    std::uint64_t rawFirst_ = 0; // the oldest whole scan held
    std::vector<Level> levels_;  // level L at L - 1; the last holds the whole run
    std::vector<ScanGap> gaps_;
    std::uint64_t begin_ = 0;
    std::uint64_t end_ = 0;
};

extern template class ScanHistory<std::uint16_t>;
extern template class ScanHistory<double>;

} // namespace voltview
