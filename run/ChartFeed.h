// The chart's share of a run: a queue of its own on the acquisition's scan fan-out, drained into the run's
// history (a stream's counts, or polled volts) on the run's thread. Made the first time a chart asks for it
// and kept for every later run, so that a run that never shows a chart costs nothing. A chart that falls
// behind loses scans from this queue alone, never the recording's: they show as gaps in the history.
#pragma once

#include "acquisition/Acquisition.h"
#include "core/Ranges.h"
#include "core/ScanQueue.h"
#include "recorder/history/RunStatistics.h"
#include "recorder/history/ScanHistory.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace voltview {

// A column's or sample's extremes in volts, whatever the history holds.
using VoltExtent = SampleExtent<double>;
using VoltSample = IndexedSample<double>;

class ChartFeed : public QObject {
    Q_OBJECT

public:
    explicit ChartFeed(Acquisition &acquisition, QObject *parent = nullptr);
    ~ChartFeed() override;

    // ---- What the run tells it ----

    // Go, before the acquisition starts: a new run of `channels` channels in `code`'s range at about
    // `expectedRateHz` scans/s (0 when not known), its history and statistics cleared and its queue attached
    // so that no scan is missed.
    void beginRun(int channels, RangeCode code, const QDateTime &startUtc, double expectedRateHz);
    // The acquisition has started at `scanRateHz`.
    void runStarted(double scanRateHz);
    // A run already in progress when the feed was made: its scans are taken from the next one on.
    void joinRun(int channels, RangeCode code, double scanRateHz, const QDateTime &startUtc);
    // The acquisition has stopped: every scan it handed over is taken and the queue detached.
    void endRun();

    // ---- What a chart uses ----

    // Takes every scan that waits into the history; emits drained() when any came.
    void drain();
    // While a chart drains the feed every frame, the feed's own timer rests.
    void setDrainedByViewer(bool byViewer);
    // Forgets the statistics, which start again from the next scan.
    void resetStatistics();

    bool runInProgress() const { return attached_; }
    int channels() const { return channels_; }
    RangeCode rangeCode() const { return code_; }
    double scanRateHz() const { return rateHz_; }
    QDateTime startUtc() const { return startUtc_; }
    // Scans this queue lost in the current (or last) run.
    std::uint64_t dropped() const;

    bool empty() const;
    std::uint64_t beginIndex() const;
    std::uint64_t endIndex() const;
    std::uint64_t columnScans(std::uint64_t wanted, std::uint64_t from) const;
    // As ScanHistory::columns, in volts; an empty column stays empty.
    void columns(std::uint64_t scansPerColumn, std::uint64_t firstColumn, std::size_t count,
                 std::vector<VoltExtent> &out) const;
    // As ScanHistory::samples, in volts.
    void samples(int channel, std::uint64_t from, std::uint64_t end, std::vector<VoltSample> &out) const;
    // The latest volts of each channel; NaN before any scan.
    double latest(int channel) const;

    // Each channel's figures since Go or the last reset, NaN before any scan.
    ChannelFigures statistics(int channel) const;

signals:
    // New scans reached the history.
    void drained();
    // A run began: the history is empty and its channels, range and rate may differ.
    void runBegan();

private:
    template <class Sample>
    void take(ScanQueue<Sample> &queue, ScanHistory<Sample> &history, RunStatistics<Sample> &statistics);
    void attach();
    void detach();
    double toVolts(std::uint16_t count) const { return countToVolts(count, code_); }
    double toVolts(double volts) const { return volts; }

    Acquisition &acquisition_;
    const SampleKind kind_;
    int channels_ = 0;
    RangeCode code_ = 0;
    double rateHz_ = 0.0;
    QDateTime startUtc_;
    std::shared_ptr<CountsQueue> countsQueue_;
    std::shared_ptr<VoltsQueue> voltsQueue_;
    std::unique_ptr<ScanHistory<std::uint16_t>> counts_;
    std::unique_ptr<ScanHistory<double>> volts_;
    std::vector<double> latest_;
    mutable std::vector<SampleExtent<std::uint16_t>> rawColumns_;
    mutable std::vector<IndexedSample<std::uint16_t>> rawSamples_;
    std::unique_ptr<RunStatistics<std::uint16_t>> countStatistics_;
    std::unique_ptr<RunStatistics<double>> voltStatistics_;
    bool attached_ = false;
    bool drainedByViewer_ = false;
    QTimer drainTimer_;
};

} // namespace voltview
