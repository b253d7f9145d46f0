/*
 * Moves scans from a queue on the acquisition's fan-out into a history, running statistics and
 * latest values, and answers a chart's queries in volts. The sample kind, fixed at construction,
 * decides whether the counts or the volts members are made; the others stay null. beginRun makes
 * queue, history and statistics together before it attaches, which drain relies on; from then on
 * the feed's timer or the chart calls drain. Counts stay raw in the history and become volts as
 * they are read out. Detaching keeps queue and history, so an ended run can still be drawn until
 * the next beginRun.
 */
#include "run/ChartFeed.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace voltview {

namespace {

// A stream's queue holds half a second at the rate asked for, and at least what that is at 10,000 scans/s;
// polled scans come at most a thousand a second.
constexpr std::size_t CountsQueueScans = 1 << 13;
constexpr double CountsQueueSeconds = 0.5;
constexpr std::size_t VoltsQueueScans = 1 << 12;
// Well under the half second a queue is sized for: at 50,000 scans/s about 5,000 of 25,000 places
// fill between two drains.
constexpr int DrainMs = 100;

constexpr ScanHistory<double>::Budget PolledBudget{std::size_t{16} << 20, std::size_t{24} << 20};

} // namespace

ChartFeed::ChartFeed(Acquisition &acquisition, QObject *parent)
    : QObject(parent), acquisition_(acquisition), kind_(acquisition.sampleKind()) {
    drainTimer_.setInterval(DrainMs);
    connect(&drainTimer_, &QTimer::timeout, this, &ChartFeed::drain);
}

// The acquisition must outlive a feed that is still attached, because detach() calls into it.
ChartFeed::~ChartFeed() {
    detach();
}

void ChartFeed::beginRun(int channels, RangeCode code, const QDateTime &startUtc, double expectedRateHz) {
    // Comes before the queues are replaced: detach() identifies the old queue by the pointer still
    // held here.
    detach();
    channels_ = channels;
    code_ = code;
    rateHz_ = 0.0;
    startUtc_ = startUtc;
    if (kind_ == SampleKind::Counts) {
        // The clamp keeps the conversion to a size in range. 50,000 scans/s gives 25,000 scans;
        // 10,000 gives 5,000, and an unknown rate 0, both raised to the minimum of 8,192.
        const double halfSecond = std::ceil(std::clamp(expectedRateHz, 0.0, 1e9) * CountsQueueSeconds);
        countsQueue_ = std::make_shared<CountsQueue>(
            channels, std::max(CountsQueueScans, static_cast<std::size_t>(halfSecond)));
        // A history's channel count is set when it is made, so only a changed count needs a new
        // one.
        if (!counts_ || counts_->channels() != channels)
            counts_ = std::make_unique<ScanHistory<std::uint16_t>>(channels);
        counts_->clear();
        countStatistics_ = std::make_unique<RunStatistics<std::uint16_t>>(channels, code);
    } else {
        voltsQueue_ = std::make_shared<VoltsQueue>(channels, VoltsQueueScans);
        if (!volts_ || volts_->channels() != channels)
            volts_ = std::make_unique<ScanHistory<double>>(channels, PolledBudget);
        volts_->clear();
        voltStatistics_ = std::make_unique<RunStatistics<double>>(channels);
    }
    latest_.assign(static_cast<std::size_t>(channels), std::numeric_limits<double>::quiet_NaN());
    resetStatistics();
    // Last of the setup, so that the first scan handed over finds everything in place. Listeners
    // of runBegan() then see whether the run is attached, but a rate of 0 until runStarted().
    attach();
    emit runBegan();
}

void ChartFeed::runStarted(double scanRateHz) {
    rateHz_ = scanRateHz;
    // Sent a second time for the same run, now that the rate is known, so listeners must accept it
    // twice.
    emit runBegan();
}

void ChartFeed::joinRun(int channels, RangeCode code, double scanRateHz, const QDateTime &startUtc) {
    beginRun(channels, code, startUtc, scanRateHz);
    runStarted(scanRateHz);
}

// Relies on the acquisition having stopped: a scan queued after this drain would wait there until
// another drain(). Since detach() comes second, drained() goes out while runInProgress() is still
// true.
void ChartFeed::endRun() {
    drain();
    detach();
}

// Without a fan-out of this kind, or when it turns the queue down, attached_ stays false: the
// timer is not started and detach() has nothing to undo.
void ChartFeed::attach() {
    if (kind_ == SampleKind::Counts)
        attached_ = acquisition_.countScans() && acquisition_.countScans()->attach(countsQueue_);
    else
        attached_ = acquisition_.voltScans() && acquisition_.voltScans()->attach(voltsQueue_);
    if (attached_ && !drainedByViewer_)
        drainTimer_.start();
}

// May be called repeatedly, as endRun(), beginRun() and the destructor do; once attached_ is false
// only the timer is stopped. While it is true the fan-out must still exist, for it is used here
// unchecked.
void ChartFeed::detach() {
    drainTimer_.stop();
    if (!attached_)
        return;
    attached_ = false;
    if (kind_ == SampleKind::Counts)
        acquisition_.countScans()->detach(countsQueue_.get());
    else
        acquisition_.voltScans()->detach(voltsQueue_.get());
}

// The choice outlasts a run: attach() reads it too, so a viewer that goes on draining keeps the
// timer at rest in the next run.
void ChartFeed::setDrainedByViewer(bool byViewer) {
    drainedByViewer_ = byViewer;
    if (byViewer)
        drainTimer_.stop();
    else if (attached_)
        drainTimer_.start();
}

void ChartFeed::resetStatistics() {
    if (countStatistics_)
        countStatistics_->reset();
    if (voltStatistics_)
        voltStatistics_->reset();
}

ChannelFigures ChartFeed::statistics(int channel) const {
    if (countStatistics_ && kind_ == SampleKind::Counts)
        return countStatistics_->figures(channel);
    if (voltStatistics_ && kind_ == SampleKind::Volts)
        return voltStatistics_->figures(channel);
    constexpr double None = std::numeric_limits<double>::quiet_NaN();
    return {0, None, None, None, None, None};
}

std::uint64_t ChartFeed::dropped() const {
    if (countsQueue_)
        return countsQueue_->dropped();
    return voltsQueue_ ? voltsQueue_->dropped() : 0;
}

void ChartFeed::drain() {
    // Scans the history ignores do not move its end, so they raise no signal; however many runs
    // are taken, drained() is emitted at most once.
    const std::uint64_t before = endIndex();
    if (countsQueue_ && counts_)
        take(*countsQueue_, *counts_, *countStatistics_);
    else if (voltsQueue_ && volts_)
        take(*voltsQueue_, *volts_, *voltStatistics_);
    if (endIndex() != before)
        emit drained();
}

template <class Sample>
void ChartFeed::take(ScanQueue<Sample> &queue, ScanHistory<Sample> &history,
                     RunStatistics<Sample> &statistics) {
    const auto width = static_cast<std::size_t>(channels_);
    // A run is released only after history, statistics and latest_ have read it. The release also
    // lets oldest() move on until it returns a count of 0, which ends the loop.
    for (typename ScanQueue<Sample>::Run run = queue.oldest(); run.count != 0; run = queue.oldest()) {
        history.append(run.samples, run.indices, run.count);
        statistics.add(run.samples, run.count);
        // Only the run's last scan matters here: with 3 scans of 4 channels, channel 1 is at (3 -
        // 1) * 4 + 1 = 9.
        for (std::size_t ch = 0; ch < width; ++ch)
            latest_[ch] = toVolts(run.samples[(run.count - 1) * width + ch]);
        queue.release(run.count);
    }
}

bool ChartFeed::empty() const {
    if (counts_ && kind_ == SampleKind::Counts)
        return counts_->empty();
    return !volts_ || volts_->empty();
}

std::uint64_t ChartFeed::beginIndex() const {
    if (kind_ == SampleKind::Counts)
        return counts_ ? counts_->beginIndex() : 0;
    return volts_ ? volts_->beginIndex() : 0;
}

std::uint64_t ChartFeed::endIndex() const {
    if (kind_ == SampleKind::Counts)
        return counts_ ? counts_->endIndex() : 0;
    return volts_ ? volts_->endIndex() : 0;
}

std::uint64_t ChartFeed::columnScans(std::uint64_t wanted, std::uint64_t from) const {
    if (kind_ == SampleKind::Counts)
        return counts_ ? counts_->columnScans(wanted, from) : wanted;
    return volts_ ? volts_->columnScans(wanted, from) : wanted;
}

void ChartFeed::columns(std::uint64_t scansPerColumn, std::uint64_t firstColumn, std::size_t count,
                        std::vector<VoltExtent> &out) const {
    const std::size_t n = count * static_cast<std::size_t>(channels_);
    constexpr double Inf = std::numeric_limits<double>::infinity();
    if (kind_ == SampleKind::Volts) {
        out.resize(n);
        if (volts_)
            volts_->columns(scansPerColumn, firstColumn, count, out);
        else
            std::fill(out.begin(), out.end(), VoltExtent{Inf, -Inf});
        return;
    }
    // Infinity down to minus infinity has its maximum below its minimum, so empty() holds. Empty
    // raw columns are skipped below, since converting their counts would put finite volts where no
    // scan is.
    out.assign(n, VoltExtent{Inf, -Inf});
    if (!counts_)
        return;
    rawColumns_.resize(n);
    counts_->columns(scansPerColumn, firstColumn, count, rawColumns_);
    // Volts rise with counts: a column's extremes stay its extremes.
    for (std::size_t i = 0; i < n; ++i)
        if (!rawColumns_[i].empty())
            out[i] = {toVolts(rawColumns_[i].minimum), toVolts(rawColumns_[i].maximum)};
}

void ChartFeed::samples(int channel, std::uint64_t from, std::uint64_t end,
                        std::vector<VoltSample> &out) const {
    if (kind_ == SampleKind::Volts) {
        if (volts_)
            volts_->samples(channel, from, end, out);
        else
            out.clear();
        return;
    }
    out.clear();
    if (!counts_)
        return;
    // Throws for a channel out of range, with `out` already cleared; before the first run there is
    // no history, and any channel just gives an empty result.
    counts_->samples(channel, from, end, rawSamples_);
    out.reserve(rawSamples_.size());
    for (const IndexedSample<std::uint16_t> &s : rawSamples_)
        out.push_back({s.index, toVolts(s.value)});
}

double ChartFeed::latest(int channel) const {
    if (channel < 0 || static_cast<std::size_t>(channel) >= latest_.size())
        return std::numeric_limits<double>::quiet_NaN();
    return latest_[static_cast<std::size_t>(channel)];
}

} // namespace voltview
