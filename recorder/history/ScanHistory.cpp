#include "recorder/history/ScanHistory.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace voltview {

namespace {

constexpr unsigned FactorBits = 4;
static_assert(ScanHistory<double>::Factor == std::uint64_t{1} << FactorBits);

// Buckets of 16^15 = 2^60 scans: sixteen of them span every index, and every ring holds at least sixteen, so
// the coarsest level never needs one above it.
constexpr std::size_t MostLevels = 15;
constexpr std::size_t LeastCapacity = 16;
// A ring grows by a megabyte at a time (at least this many slots) as it fills.
constexpr std::size_t FirstSlots = 64;
constexpr std::size_t GrowthBytes = std::size_t{1} << 20;

constexpr std::uint64_t Last = std::numeric_limits<std::uint64_t>::max();

// Level 0 being the whole scans.
constexpr unsigned shiftOf(std::size_t level) noexcept {
    return FactorBits * static_cast<unsigned>(level);
}

template <class Sample> constexpr Sample highest() noexcept {
    if constexpr (std::numeric_limits<Sample>::has_infinity)
        return std::numeric_limits<Sample>::infinity();
    else
        return std::numeric_limits<Sample>::max();
}

template <class Sample> constexpr Sample lowest() noexcept {
    if constexpr (std::numeric_limits<Sample>::has_infinity)
        return -std::numeric_limits<Sample>::infinity();
    else
        return std::numeric_limits<Sample>::lowest();
}

// An extent (the minima of the channels, then their maxima) that holds no sample.
template <class Sample> void setEmpty(Sample *extent, std::size_t channels) noexcept {
    std::fill_n(extent, channels, highest<Sample>());
    std::fill_n(extent + channels, channels, lowest<Sample>());
}

// A register's worth of samples as GCC and Clang lay vectors out, whose element-wise `<` and `?:` keep the
// scalar rules: a NaN sample is no extreme, and leaves an extent as it was.
template <class Sample> struct Lanes {
    typedef Sample Vector __attribute__((vector_size(16)));
    static constexpr std::size_t Count = sizeof(Vector) / sizeof(Sample);
};

// The channels merged at a time: their extent stays in registers over a run of scans or buckets.
constexpr std::size_t BlockBytes = 32;
template <class Sample> constexpr std::size_t BlockChannels = BlockBytes / sizeof(Sample);

// `count` extents `stride` samples apart (lows and highs of a block's channels) into `minima` and `maxima`.
template <class Sample>
void mergeRunBlock(Sample *minima, Sample *maxima, const Sample *lows, const Sample *highs, std::size_t count,
                   std::size_t stride) noexcept {
    using Vector = typename Lanes<Sample>::Vector;
    constexpr std::size_t Registers = BlockBytes / sizeof(Vector);
    constexpr std::size_t Width = Lanes<Sample>::Count;
    Vector low[Registers];
    Vector high[Registers];
    std::memcpy(low, minima, sizeof low);
    std::memcpy(high, maxima, sizeof high);
    for (std::size_t i = 0; i < count; ++i, lows += stride, highs += stride)
        for (std::size_t r = 0; r < Registers; ++r) {
            Vector l;
            Vector h;
            std::memcpy(&l, lows + r * Width, sizeof l);
            std::memcpy(&h, highs + r * Width, sizeof h);
            low[r] = l < low[r] ? l : low[r];
            high[r] = high[r] < h ? h : high[r];
        }
    std::memcpy(minima, low, sizeof low);
    std::memcpy(maxima, high, sizeof high);
}

// The same for one channel.
template <class Sample>
void mergeRunChannel(Sample *minimum, Sample *maximum, const Sample *lows, const Sample *highs,
                     std::size_t count, std::size_t stride) noexcept {
    Sample low = *minimum;
    Sample high = *maximum;
    for (std::size_t i = 0; i < count; ++i, lows += stride, highs += stride) {
        low = *lows < low ? *lows : low;
        high = high < *highs ? *highs : high;
    }
    *minimum = low;
    *maximum = high;
}

// `count` scans (lows == highs, stride the channels) or buckets (highs = lows + channels, stride twice the
// channels) into `extent`.
template <class Sample>
void mergeRun(Sample *extent, const Sample *lows, const Sample *highs, std::size_t count, std::size_t stride,
              std::size_t channels) noexcept {
    std::size_t c = 0;
    for (; c + BlockChannels<Sample> <= channels; c += BlockChannels<Sample>)
        mergeRunBlock(extent + c, extent + channels + c, lows + c, highs + c, count, stride);
    for (; c < channels; ++c)
        mergeRunChannel(extent + c, extent + channels + c, lows + c, highs + c, count, stride);
}

template <class Sample> void mergeExtent(Sample *extent, const Sample *other, std::size_t channels) noexcept {
    mergeRun(extent, other, other + channels, 1, 0, channels);
}

std::size_t ringCapacity(std::size_t bytes, std::size_t slotBytes) noexcept {
    return std::max(LeastCapacity, bytes / slotBytes);
}

// The slot of `position` in a ring whose slot 0 holds `origin`: every position held lies less than a ring's
// length from the origin, on either side.
std::size_t slotOf(std::uint64_t position, std::uint64_t origin, std::size_t capacity) noexcept {
    return static_cast<std::size_t>(position >= origin ? position - origin : capacity - (origin - position));
}

// Moves the origin on by whole rings until `position`, the newest, is less than a ring past it.
void follow(std::uint64_t position, std::uint64_t &origin, std::size_t capacity) noexcept {
    if (position - origin >= capacity)
        origin += (position - origin) / capacity * capacity;
}

// Makes room for slots up to `slot`, each `slotSize` samples, never past `capacity` slots. The whole ring is
// reserved at its first slot, as address space that the system backs only where it is written, so that it
// never moves: a ring that doubled by copying itself held up the thread that appends (the chart's, by tens of
// milliseconds at tens of megabytes). It is written, and so backed, a megabyte at a time.
template <class Sample>
Sample *slotIn(std::vector<Sample> &ring, std::size_t slot, std::size_t slotSize, std::size_t capacity) {
    const std::size_t slots = ring.size() / slotSize;
    if (slot >= slots) {
        ring.reserve(capacity * slotSize);
        const std::size_t step = std::max(FirstSlots, GrowthBytes / (slotSize * sizeof(Sample)));
        ring.resize(std::min(capacity, std::max(slot + 1, slots + step)) * slotSize);
    }
    return ring.data() + slot * slotSize;
}

} // namespace

template <class Sample> ScanHistory<Sample>::ScanHistory(int channels, Budget budget) : channels_(channels) {
    if (channels < 1 || channels > 64)
        throw std::invalid_argument("a history holds scans of 1 to 64 channels, not " +
                                    std::to_string(channels));
    rawCapacity_ = ringCapacity(budget.rawBytes, static_cast<std::size_t>(channels) * sizeof(Sample));
    levelCapacity_ = ringCapacity(budget.levelBytes, bucketSize() * sizeof(Sample));
}

template <class Sample> int ScanHistory<Sample>::channels() const noexcept {
    return channels_;
}

template <class Sample> bool ScanHistory<Sample>::empty() const noexcept {
    return begin_ == end_;
}

template <class Sample> std::uint64_t ScanHistory<Sample>::beginIndex() const noexcept {
    return begin_;
}

template <class Sample> std::uint64_t ScanHistory<Sample>::endIndex() const noexcept {
    return end_;
}

template <class Sample> const std::vector<ScanGap> &ScanHistory<Sample>::gaps() const noexcept {
    return gaps_;
}

template <class Sample> void ScanHistory<Sample>::clear() {
    // Assigned new vectors, which give their memory back; clear() and = {} would keep it.
    raw_ = std::vector<Sample>();
    levels_ = std::vector<Level>();
    gaps_ = std::vector<ScanGap>();
    begin_ = end_ = rawOrigin_ = rawFirst_ = 0;
}

template <class Sample> void ScanHistory<Sample>::start(std::uint64_t index) {
    begin_ = end_ = rawOrigin_ = rawFirst_ = index;
    Level level;
    level.origin = level.first = level.open = index >> FactorBits;
    level.gathering.resize(bucketSize());
    setEmpty(level.gathering.data(), static_cast<std::size_t>(channels_));
    levels_.push_back(std::move(level));
}

template <class Sample>
void ScanHistory<Sample>::append(const Sample *samples, const std::uint64_t *indices, std::size_t count) {
    const auto channels = static_cast<std::size_t>(channels_);
    for (std::size_t s = 0; s < count;) {
        const std::uint64_t index = indices[s];
        // The last index has none after it to end the history with.
        if (index == Last || (!empty() && index < end_)) {
            ++s;
            continue;
        }
        if (empty())
            start(index);
        else if (index > end_)
            gaps_.push_back({end_, index});
        if (index >> FactorBits != levels_.front().open)
            closeBuckets(index);
        // The scans that follow it without a gap in its bucket of level 1 go in together.
        const std::uint64_t bucketLast = index | (Factor - 1);
        std::size_t run = 1;
        while (s + run < count && indices[s + run] == index + run && index + run <= bucketLast &&
               index + run != Last)
            ++run;
        const Sample *scans = samples + s * channels;
        storeScans(index, scans, run);
        mergeRun(levels_.front().gathering.data(), scans, scans, run, channels, channels);
        end_ = index + run;
        s += run;
    }
}

// Scan `index`, newer than every scan held, is in a bucket after the open one of level 1 and maybe of levels
// above: each such open bucket closes into its ring and into the open bucket above, and the bucket of
// `index` opens.
template <class Sample> void ScanHistory<Sample>::closeBuckets(std::uint64_t index) {
    const auto channels = static_cast<std::size_t>(channels_);
    for (std::size_t l = 0; l < levels_.size(); ++l) {
        const std::uint64_t next = index >> shiftOf(l + 1);
        if (next == levels_[l].open)
            return;
        // The coarsest level holds the whole run: a level above it keeps what it would have to drop.
        if (l + 1 == levels_.size() && levels_.size() < MostLevels &&
            next - (begin_ >> shiftOf(l + 1)) > levelCapacity_)
            addLevel();
        Level &level = levels_[l];
        const std::uint64_t closed = level.open;
        if (l + 1 < levels_.size())
            mergeExtent(levels_[l + 1].gathering.data(), level.gathering.data(), channels);
        if (next - closed > levelCapacity_) {
            // Not even the bucket that closes stays: the ring starts again.
            level.origin = level.first = next;
        } else {
            std::copy_n(level.gathering.data(), bucketSize(), levelBucket(level, closed));
            // Buckets between hold no scan: a gap.
            for (std::uint64_t bucket = closed + 1; bucket < next; ++bucket)
                setEmpty(levelBucket(level, bucket), channels);
            if (next - level.first > levelCapacity_)
                level.first = next - levelCapacity_;
        }
        level.open = next;
        setEmpty(level.gathering.data(), channels);
    }
}

// A level above the coarsest, made of the coarsest's buckets, which reach back to the start of the run.
template <class Sample> void ScanHistory<Sample>::addLevel() {
    const auto channels = static_cast<std::size_t>(channels_);
    const Level &below = levels_.back();
    Level level;
    level.origin = level.first = below.first >> FactorBits;
    level.open = below.open >> FactorBits;
    level.gathering.resize(bucketSize());
    setEmpty(level.gathering.data(), channels);
    for (std::uint64_t bucket = level.first; bucket < level.open; ++bucket)
        setEmpty(levelBucket(level, bucket), channels);
    for (std::uint64_t bucket = below.first; bucket < below.open; ++bucket) {
        const std::uint64_t above = bucket >> FactorBits;
        mergeExtent(above == level.open ? level.gathering.data() : levelBucket(level, above),
                    heldBucket(below, bucket), channels);
    }
    levels_.push_back(std::move(level));
}

// Scans `index` on, `count` of them and fewer than the ring holds, newer than every scan held.
template <class Sample>
void ScanHistory<Sample>::storeScans(std::uint64_t index, const Sample *scans, std::size_t count) {
    const auto channels = static_cast<std::size_t>(channels_);
    // When no older scan stays, the ring starts again at its first slot. Scans in a gap are never read, so
    // the ring holds the newest rawCapacity_ indices either way.
    if (index - end_ >= rawCapacity_ - 1)
        rawOrigin_ = index;
    else
        follow(index, rawOrigin_, rawCapacity_);
    const std::uint64_t end = index + count;
    if (end - rawFirst_ > rawCapacity_)
        rawFirst_ = end - rawCapacity_;
    auto slot = static_cast<std::size_t>(index - rawOrigin_);
    while (count > 0) {
        const std::size_t piece = std::min(count, rawCapacity_ - slot);
        slotIn(raw_, slot + piece - 1, channels, rawCapacity_);
        std::copy_n(scans, piece * channels, raw_.data() + slot * channels);
        scans += piece * channels;
        count -= piece;
        slot = 0;
    }
    follow(end - 1, rawOrigin_, rawCapacity_);
}

// Bucket `bucket`, the newest of the level's ring so far.
template <class Sample> Sample *ScanHistory<Sample>::levelBucket(Level &level, std::uint64_t bucket) {
    follow(bucket, level.origin, levelCapacity_);
    return slotIn(level.ring, static_cast<std::size_t>(bucket - level.origin), bucketSize(), levelCapacity_);
}

template <class Sample>
const Sample *ScanHistory<Sample>::heldBucket(const Level &level, std::uint64_t bucket) const noexcept {
    return level.ring.data() + slotOf(bucket, level.origin, levelCapacity_) * bucketSize();
}

// Buckets `first` to `last` of level `level` (from 1) into `extent`; the open bucket with the open ones below
// it.
template <class Sample>
void ScanHistory<Sample>::mergeBuckets(std::size_t level, std::uint64_t first, std::uint64_t last,
                                       Sample *extent) const noexcept {
    const auto channels = static_cast<std::size_t>(channels_);
    const Level &held = levels_[level - 1];
    const bool open = last == held.open;
    const std::uint64_t end = open ? last : last + 1;
    while (first < end) {
        const std::size_t slot = slotOf(first, held.origin, levelCapacity_);
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(end - first, levelCapacity_ - slot));
        const Sample *bucket = held.ring.data() + slot * bucketSize();
        mergeRun(extent, bucket, bucket + channels, count, bucketSize(), channels);
        first += count;
    }
    if (open)
        for (std::size_t l = level; l-- > 0;)
            mergeExtent(extent, levels_[l].gathering.data(), channels);
}

// Whole scans `from` to `end` - 1 into `extent`, leaving out those never got; `gap` is the first gap that
// does not end before `from`, and moves on with it.
template <class Sample>
void ScanHistory<Sample>::mergeScans(std::uint64_t from, std::uint64_t end, GapIterator &gap,
                                     Sample *extent) const noexcept {
    const auto channels = static_cast<std::size_t>(channels_);
    while (from < end) {
        while (gap != gaps_.end() && gap->end <= from)
            ++gap;
        if (gap != gaps_.end() && gap->first <= from) {
            from = std::min(end, gap->end);
            continue;
        }
        const std::uint64_t stop = gap != gaps_.end() ? std::min(end, gap->first) : end;
        const std::size_t slot = slotOf(from, rawOrigin_, rawCapacity_);
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(stop - from, rawCapacity_ - slot));
        const Sample *scans = raw_.data() + slot * channels;
        mergeRun(extent, scans, scans, count, channels, channels);
        from += count;
    }
}

template <class Sample> std::uint64_t ScanHistory<Sample>::finestBucket(std::uint64_t from) const noexcept {
    if (empty() || from >= rawFirst_)
        return 1;
    for (std::size_t l = 0; l < levels_.size(); ++l)
        if (from >> shiftOf(l + 1) >= levels_[l].first)
            return std::uint64_t{1} << shiftOf(l + 1);
    return std::uint64_t{1} << shiftOf(levels_.size());
}

template <class Sample>
std::uint64_t ScanHistory<Sample>::columnScans(std::uint64_t wanted, std::uint64_t from) const noexcept {
    const std::uint64_t bucket = finestBucket(from);
    const std::uint64_t over = wanted % bucket;
    if (wanted <= bucket)
        return bucket;
    if (over == 0)
        return wanted;
    // No width reaches past the last index.
    return wanted <= Last - (bucket - over) ? wanted + (bucket - over) : wanted - over;
}

template <class Sample>
std::uint64_t ScanHistory<Sample>::viewColumnScans(std::uint64_t wanted, std::uint64_t from) const noexcept {
    // Each round widens the columns to a coarser level's buckets, of which there are at most MostLevels.
    std::uint64_t width = columnScans(wanted, from);
    for (;;) {
        const std::uint64_t wider = columnScans(width, from / width * width);
        if (wider == width)
            return width;
        width = wider;
    }
}

template <class Sample>
void ScanHistory<Sample>::columns(std::uint64_t scansPerColumn, std::uint64_t firstColumn, std::size_t count,
                                  std::span<SampleExtent<Sample>> out) const {
    const auto channels = static_cast<std::size_t>(channels_);
    if (count > out.size() / channels)
        throw std::invalid_argument("columns of " + std::to_string(channels_) + " channels need " +
                                    std::to_string(count) + " extents each, not " +
                                    std::to_string(out.size()));
    std::uint64_t from = 0;
    if (__builtin_mul_overflow(firstColumn, scansPerColumn, &from))
        throw std::invalid_argument("column " + std::to_string(firstColumn) + " of " +
                                    std::to_string(scansPerColumn) + " scans lies past the last index");
    const std::uint64_t finest = finestBucket(from);
    if (scansPerColumn == 0 || scansPerColumn % finest != 0)
        throw std::invalid_argument("a column of " + std::to_string(scansPerColumn) +
                                    " scans is not a whole number of the buckets of " +
                                    std::to_string(finest) + " scans held from scan " + std::to_string(from));
    std::fill_n(out.begin(), channels * count, SampleExtent<Sample>{highest<Sample>(), lowest<Sample>()});
    if (empty())
        return;

    const auto finestLevel = static_cast<std::size_t>(std::countr_zero(finest)) / FactorBits;
    const std::uint64_t held =
        finestLevel == 0 ? rawFirst_ : levels_[finestLevel - 1].first << shiftOf(finestLevel);
    std::vector<Sample> extent(bucketSize());
    auto gap =
        std::partition_point(gaps_.begin(), gaps_.end(), [&](const ScanGap &g) { return g.end <= from; });
    for (std::size_t column = 0; column < count; ++column) {
        std::uint64_t a = 0;
        if (firstColumn + column < firstColumn ||
            __builtin_mul_overflow(firstColumn + column, scansPerColumn, &a) || a >= end_)
            break;
        std::uint64_t b = 0;
        // A column that reaches past the last index is bounded by the newest scan alone.
        const bool bounded = !__builtin_add_overflow(a, scansPerColumn, &b);
        a = std::max(a, held);
        if (bounded && a >= b)
            continue;
        setEmpty(extent.data(), channels);
        // The column in the coarsest buckets held that fit in it: up from the finest at its start, and down
        // again towards its end, a run of buckets of one level at a time.
        while (a < end_ && (!bounded || a < b)) {
            std::size_t level = levels_.size();
            if (a != 0)
                level =
                    std::min<std::size_t>(level, static_cast<std::size_t>(std::countr_zero(a)) / FactorBits);
            if (bounded)
                level = std::min<std::size_t>(level, static_cast<std::size_t>(std::bit_width(b - a) - 1) /
                                                         FactorBits);
            while (level > finestLevel && a >> shiftOf(level) < levels_[level - 1].first)
                --level;
            const unsigned shift = shiftOf(level);
            // This level's whole buckets in the column, or those up to where the level above takes over.
            std::uint64_t stop = bounded ? a + ((b - a) >> shift << shift) : Last;
            if (level < levels_.size()) {
                const std::uint64_t above = std::uint64_t{1} << shiftOf(level + 1);
                const std::uint64_t aligned = a | (above - 1);
                if (aligned != Last && (!bounded || (aligned < b && b - (aligned + 1) >= above)) &&
                    (aligned + 1) >> shiftOf(level + 1) >= levels_[level].first)
                    stop = aligned + 1;
            }
            // Past the newest scan there is nothing.
            const std::uint64_t last = std::min(stop - 1, end_ - 1);
            if (level == 0) {
                mergeScans(a, last + 1, gap, extent.data());
            } else {
                mergeBuckets(level, a >> shift, last >> shift, extent.data());
            }
            if (last == end_ - 1)
                break;
            a = last + 1;
        }
        for (std::size_t c = 0; c < channels; ++c)
            out[c * count + column] = {extent[c], extent[channels + c]};
    }
}

template <class Sample>
void ScanHistory<Sample>::samples(int channel, std::uint64_t from, std::uint64_t end,
                                  std::vector<IndexedSample<Sample>> &out) const {
    if (channel < 0 || channel >= channels_)
        throw std::out_of_range("channel " + std::to_string(channel) + " of a history of " +
                                std::to_string(channels_) + " channels");
    out.clear();
    if (empty())
        return;
    const auto channels = static_cast<std::size_t>(channels_);
    std::uint64_t index = std::max(from, rawFirst_);
    end = std::min(end, end_);
    if (index >= end)
        return;
    out.reserve(static_cast<std::size_t>(end - index));
    auto gap =
        std::partition_point(gaps_.begin(), gaps_.end(), [&](const ScanGap &g) { return g.end <= index; });
    while (index < end) {
        if (gap != gaps_.end() && gap->first <= index) {
            index = gap++->end;
            continue;
        }
        const std::uint64_t stop = gap != gaps_.end() ? std::min(end, gap->first) : end;
        for (; index < stop; ++index)
            out.push_back({index, raw_[slotOf(index, rawOrigin_, rawCapacity_) * channels +
                                       static_cast<std::size_t>(channel)]});
    }
}

template <class Sample> std::size_t ScanHistory<Sample>::bytes() const noexcept {
    // The rings' reserved room beyond what is written takes no memory until it is written.
    std::size_t total = raw_.size() * sizeof(Sample) + gaps_.capacity() * sizeof(ScanGap) +
                        levels_.capacity() * sizeof(Level);
    for (const Level &level : levels_)
        total += (level.ring.size() + level.gathering.capacity()) * sizeof(Sample);
    return total;
}

template class ScanHistory<std::uint16_t>;
template class ScanHistory<double>;

} // namespace voltview
