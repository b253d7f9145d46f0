/*
 * Draws a scrolling chart with one lane for each shown channel, a label column to the left and a
 * time axis below. While the widget is shown, a timer drains the feed and moves the view on;
 * updateImage() brings a kept image to that view, and paintEvent() blits the image and draws
 * labels, axis and cursor around it. When the span holds more scans than device pixels, the image
 * is a ring of pixel columns, each showing the extremes of k_ scans; otherwise it holds lines
 * through the samples. Changes of size, span, font, lanes or scale go through invalidate(), which
 * has the next update paint everything. Geometry and exports read the view that updateImage() last
 * settled, so it has to run before them.
 */
#include "chart/ChartView.h"

#include "chart/LaneAccessibility.h"
#include "core/Ranges.h"
#include "paint/GlyphTable.h"

#include <QDateTime>
#include <QFontInfo>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace voltview {

namespace {

// Twice a second, as a meter's display: readable digits, and half the labels' cost of four.
constexpr qint64 LabelsEveryMs = 500;
// A label's box starts 2 pixels right of its tick, so it ends 98 pixels after it, inside the 100
// pixels that axisTicks() asks for between ticks.
constexpr int TickLabelWidth = 96;
constexpr int MinimumLabelPixels = 7;

// A line through the samples, broken at every gap (a jump in the indices, or NaN); a lone sample shows as a
// dot.
template <class Place> QPainterPath samplePath(const std::vector<VoltSample> &samples, Place place) {
    QPainterPath path;
    std::uint64_t previous = 0;
    bool open = false;
    for (const VoltSample &s : samples) {
        if (std::isnan(s.value)) {
            open = false;
            continue;
        }
        const QPointF at = place(s);
        // Indices 5, 6, 9 give a line from 5 to 6 and a new subpath at 9. The tiny line after each
        // moveTo() gives the pen something to stroke where no neighbour follows.
        if (open && s.index == previous + 1) {
            path.lineTo(at);
        } else {
            path.moveTo(at);
            path.lineTo(at + QPointF(0.01, 0.0));
        }
        previous = s.index;
        open = true;
    }
    return path;
}

// A fitted scale: the visible extremes with a margin, or the range's where the lane shows no value.
std::pair<double, double> fittedScale(double low, double high, const BarLimits &limits) {
    // Written as a negation so that it also catches the callers' starting values, INFINITY and
    // -INFINITY, which remain when no finite value was found. The limits are in thousandths of the
    // lanes' unit.
    if (!(low <= high)) {
        low = limits.minimum / 1000.0;
        high = limits.maximum / 1000.0;
    }
    // Values from 1.0 to 3.0 give 0.9 to 3.1. The floor of 1e-4 keeps a constant signal from
    // giving a scale of no height, by which toY() would divide.
    const double room = std::max((high - low) * 0.05, 1e-4);
    return {low - room, high + room};
}
// qRgb() sets the alpha byte to opaque, so these values can be written straight into the pixels of
// a Format_RGB32 image.
constexpr QRgb Paper = qRgb(255, 255, 255);
constexpr QRgb Rule = qRgb(224, 224, 224);
constexpr QRgb Ink = qRgb(0, 64, 160);

// The remainder that is never negative for a positive b, where % takes the sign of a. Column
// numbers go below zero while the record is shorter than the view: column -3 in a ring of 800
// belongs at 797, not at -3.
std::int64_t floorMod(std::int64_t a, std::int64_t b) {
    const std::int64_t m = a % b;
    return m < 0 ? m + b : m;
}

// Rounds towards minus infinity, where / rounds towards zero: taking the floored remainder off
// first makes the division exact. For -3 and 800 it is (-3 - 797) / 800 = -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return (a - floorMod(a, b)) / b;
}

QString voltsText(double volts) {
    return std::isfinite(volts) ? QString::number(volts, 'f', 4) : QString::number(volts);
}

// A step of 1, 2 or 5 times a power of ten, the smallest at or above `at`.
double niceStep(double at) {
    // For 0.03 the power is 0.01, and of 0.01, 0.02 and 0.05 the last is the first to reach it.
    // The tolerance keeps a value that is a round step but for rounding error from going up to the
    // next one. `at` must be above zero for the logarithm.
    const double power = std::pow(10.0, std::floor(std::log10(at)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= at * (1.0 - 1e-9))
            return m * power;
    return 10.0 * power;
}

} // namespace

ChartView::ChartView(ChartFeed &feed, QWidget *parent) : QWidget(parent), feed_(feed) {
    // Before anything that makes the view's accessible interface, which is then kept.
    installLaneAccessibility();
    setObjectName(QStringLiteral("ChartView"));
    setAccessibleName(QStringLiteral("Lanes"));
    // Qt then no longer clears the background before a paint, so paintEvent() has to fill every
    // part it is asked for, label column and axis included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(LabelWidth + 100, AxisHeight + 40);
    shown_.set();
    // Only the interval is set here; showEvent() starts the timer, so a view that was never shown
    // does not drain the feed by itself.
    frame_.setInterval(FrameMs);
    connect(&frame_, &QTimer::timeout, this, &ChartView::tick);
    connect(&feed_, &ChartFeed::runBegan, this, &ChartView::restart);
}

// A view destroyed while visible does not reach its own hideEvent(), since virtual calls no longer
// come to this class once this body has ended. The feed is used here, so it must outlive the view.
ChartView::~ChartView() {
    feed_.setDrainedByViewer(false);
}

// The flag and the timer go together: the feed is told that the viewer drains it just while tick()
// runs to do so. hideEvent() undoes both in the opposite order.
void ChartView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    feed_.setDrainedByViewer(true);
    frame_.start();
}

void ChartView::hideEvent(QHideEvent *event) {
    frame_.stop();
    feed_.setDrainedByViewer(false);
    QWidget::hideEvent(event);
}

// The labels' font and the number of lines that fit a lane follow from the widget's font. The
// glyph tables need no reset here, as glyphTable() compares fonts on each use.
void ChartView::changeEvent(QEvent *event) {
    if (event->type() == QEvent::FontChange)
        invalidate();
    QWidget::changeEvent(event);
}

void ChartView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    invalidate();
}

// A new run: its indices start again, and the view goes live.
void ChartView::restart() {
    paused_ = false;
    // Empty fits have laneScale() fall back to the range until the new run's data is fitted.
    fits_.clear();
    invalidate();
    emit viewChanged();
}

// The one way to have everything drawn anew: stale_ makes updateImage() paint all columns, and the
// emptied labels_ no longer matches the lane count, so that the next paint of the label column
// takes fresh ones. It only schedules a paint, so several calls in a row cost one.
void ChartView::invalidate() {
    stale_ = true;
    labels_.clear();
    update();
}

// Drains the feed once a frame and shows what is new: the labels a few times a second, and the traces and
// axis by scrolling what the screen has and painting only the columns that are new or were incomplete.
void ChartView::tick() {
    feed_.drain();
    // With no new scans the frame costs nothing more than the drain. A stale view goes on even
    // then.
    if (feed_.endIndex() == shownEnd_ && !stale_)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - labelsAt_ >= LabelsEveryMs) {
        labelsAt_ = now;
        updateLabels();
    }
    // Paused, the labels above still follow the newest values while the traces stand. Recording
    // the end index lets the check at the top stop later frames that bring nothing new.
    if (paused_) {
        shownEnd_ = feed_.endIndex();
        return;
    }
    scrollToNewest();
}

QRect ChartView::tracesAndAxis() const {
    const QRect plot = plotRect();
    return QRect(plot.left(), plot.top(), plot.width(), height() - plot.top());
}

void ChartView::scrollToNewest() {
    const QRect area = tracesAndAxis();
    // Scrolling moves the pixels on the screen as they are. A drawn cursor would be dragged along
    // with them, lines are laid out anew for each view, and without kept columns there is no
    // earlier picture to move.
    if (stale_ || cursorX_ || linesMode_ || !columnsKept_) {
        update(area);
        return;
    }
    // Taken before updateImage() overwrites them: the difference to the new values says how far
    // the screen has to move and which columns on it were still incomplete.
    const std::int64_t oldFirst = viewFirst_;
    const std::int64_t oldFinal = finalEnd_;
    const std::uint64_t oldK = k_;
    updateImage();
    const std::int64_t shift = viewFirst_ - oldFirst;
    // The shift counts device columns, while the widget scrolls in logical pixels. At a ratio of
    // 1.5, a shift of 3 columns is 2 pixels and scrolls, but one of 2 columns is 1.33 pixels and
    // takes a whole paint.
    const double dx = static_cast<double>(shift) / imageRatio_;
    // Only whole logical pixels scroll; anything else is painted whole.
    if (k_ != oldK || linesMode_ || !columnsKept_ || shift < 0 || shift >= imageSize_.width() ||
        dx != std::floor(dx)) {
        update(area);
        return;
    }
    // Qualified because this class has a scroll(int) of its own, which hides the widget's.
    if (shift > 0)
        QWidget::scroll(-static_cast<int>(dx), 0, area);
    const QRect plot = plotRect();
    // Everything from the first column that was incomplete last time, at its place in the new
    // view. With oldFinal 1290, viewFirst_ 500 and a ratio of 1 that is 790 pixels into the plot.
    // The rectangle below begins one pixel earlier and ends at the plot's right edge.
    const int from =
        plot.left() + static_cast<int>(std::floor(static_cast<double>(oldFinal - viewFirst_) / imageRatio_));
    // The traces' and the axis's strips as one rectangle, which the scroll's exposed strip lies in.
    update(QRect(from - 1, plot.top(), plot.right() - from + 2, height() - plot.top()));
}

// `span` is an index into SpanSeconds, not a time. Clamping it here lets zoom() pass any number of
// steps and stop at either end, where the comparison then returns without a repaint or a signal.
void ChartView::setSpan(int span) {
    span = std::clamp(span, 0, static_cast<int>(SpanSeconds.size()) - 1);
    if (span == span_)
        return;
    span_ = span;
    invalidate();
    emit viewChanged();
}

void ChartView::zoom(int steps) {
    setSpan(span_ - steps);
}

void ChartView::setPaused(bool paused) {
    if (paused == paused_)
        return;
    paused_ = paused;
    // Fixes the right edge at the newest drained scan. Setting it on resuming as well does no
    // harm, since rightIndex() reads it only while paused.
    pausedRight_ = feed_.endIndex();
    invalidate();
    emit viewChanged();
}

void ChartView::scroll(int tenths) {
    if (!paused_ || feed_.empty())
        return;
    // Ten seconds at 1000 scans/s are 10000 scans, so one tenth is 1000, and -3 tenths move the
    // right edge 3000 scans back. The step is at least one scan, also for the span of zero
    // seconds, which stands for the whole record.
    const double scans = SpanSeconds[static_cast<std::size_t>(span_)] * feed_.scanRateHz();
    const auto step = static_cast<std::int64_t>(std::max(1.0, std::round(scans / 10.0))) * tenths;
    // The right edge is exclusive, so the lowest one still leaves the oldest kept scan in view.
    // std::clamp() needs lowest <= highest, hence the return on an empty feed above.
    const auto lowest = static_cast<std::int64_t>(feed_.beginIndex()) + 1;
    const auto highest = static_cast<std::int64_t>(feed_.endIndex());
    pausedRight_ = static_cast<std::uint64_t>(
        std::clamp(static_cast<std::int64_t>(pausedRight_) + step, lowest, highest));
    invalidate();
    emit viewChanged();
}

void ChartView::setFitted(bool fitted) {
    if (fitted == fitted_)
        return;
    fitted_ = fitted;
    fits_.clear();
    invalidate();
    emit viewChanged();
}

void ChartView::setShownChannels(std::bitset<64> shown) {
    // An empty set is refused and the lanes stay as they were. The set may still name only
    // channels that are not scanned, so code that divides by the number of lanes takes at least 1.
    if (shown.none() || shown == shown_)
        return;
    shown_ = shown;
    invalidate();
    emit viewChanged();
}

std::vector<int> ChartView::lanes() const {
    std::vector<int> out;
    for (int ch = 0; ch < feed_.channels(); ++ch)
        if (shown_.test(static_cast<std::size_t>(ch)))
            out.push_back(ch);
    return out;
}

// As lanes().size(), without making the list: the lanes' geometry asks for it once a lane.
int ChartView::laneCount() const {
    const int channels = std::clamp(feed_.channels(), 0, 64);
    // The lowest `channels` bits, 0xFF for 8 channels. Shifting a 64-bit value by 64 is undefined,
    // so the full set is a case of its own.
    const std::bitset<64> scanned(channels == 64 ? ~0ULL : (1ULL << channels) - 1);
    return static_cast<int>((shown_ & scanned).count());
}

QRect ChartView::plotRect() const {
    return QRect(LabelWidth, 0, std::max(0, width() - LabelWidth), std::max(0, height() - AxisHeight));
}

QRect ChartView::laneRect(int lane) const {
    const QRect plot = plotRect();
    const int n = std::max(1, laneCount());
    // Multiplying before dividing makes each lane end where the next begins, with no rows left
    // over: 100 pixels in 3 lanes give edges 0, 33, 66 and 100. paintColumns() and paintLines()
    // use the same formula in device pixels.
    const int top = plot.top() + lane * plot.height() / n;
    const int bottom = plot.top() + (lane + 1) * plot.height() / n;
    return QRect(plot.left(), top, plot.width(), bottom - top);
}

std::pair<double, double> ChartView::laneScale(int channel) const {
    if (fitted_ && static_cast<std::size_t>(channel) < fits_.size())
        return fits_[static_cast<std::size_t>(channel)];
    const BarLimits limits = barLimits(feed_.rangeCode());
    return {limits.minimum / 1000.0, limits.maximum / 1000.0};
}

// One past the last scan in view, so loops and feed queries take it as an exclusive end.
std::uint64_t ChartView::rightIndex() const {
    return paused_ ? std::min(pausedRight_, feed_.endIndex()) : feed_.endIndex();
}

double ChartView::leftIndex() const {
    // The span is worked out as in updateImage(), and the two must agree for samples, ticks and
    // cursor to line up. In either mode the result is negative when the record is shorter than the
    // span: with viewFirst_ -50 and k_ 10 the view starts at scan -500.
    if (linesMode_) {
        const double rate = feed_.scanRateHz();
        const int seconds = SpanSeconds[static_cast<std::size_t>(span_)];
        const double spanScans =
            seconds > 0 ? seconds * rate : static_cast<double>(rightIndex() - feed_.beginIndex());
        return static_cast<double>(rightIndex()) - std::max(1.0, spanScans);
    }
    return static_cast<double>(viewFirst_) * static_cast<double>(k_);
}

double ChartView::secondsAt(double x) const {
    const double rate = feed_.scanRateHz();
    if (rate <= 0.0 || imageSize_.width() <= 0)
        return 0.0;
    // Scans for each device pixel; imageRatio_ turns the logical x into device pixels. With k_ 10,
    // a view from column 0, a ratio of 2 and 1000 scans/s, a point 100 pixels into the plot lies
    // at 100 * 2 * 10 / 1000 = 2 s.
    const double perPixel = linesMode_
                                ? (static_cast<double>(rightIndex()) - leftIndex()) / imageSize_.width()
                                : static_cast<double>(k_);
    return (leftIndex() + (x - plotRect().left()) * imageRatio_ * perPixel) / rate;
}

int ChartView::toY(double volts, std::pair<double, double> scale, int laneTop, int laneHeight) {
    const auto [low, high] = scale;
    // 0 at the top of the scale and 1 at its bottom, as y grows downwards. The clamp holds values
    // beyond the scale at the lane's edge. In a lane 40 rows high the result runs from row 1 to
    // row 38, which leaves row 0 to the rule between lanes.
    const double at = (high - volts) / (high - low);
    const int y = laneTop + 1 + static_cast<int>(std::lround(std::clamp(at, 0.0, 1.0) * (laneHeight - 3)));
    return y;
}

// Brings the view up to date without waiting for a frame or a paint, for readers such as
// visibleCsv() and renderVector(), which take the view as updateImage() left it.
void ChartView::refresh() {
    feed_.drain();
    updateImage();
}

// Brings the kept image to the view: columns only where they are new or were incomplete, all of them when
// the scale of anything changed.
void ChartView::updateImage() {
    const qreal ratio = devicePixelRatioF();
    const QRect plot = plotRect();
    const QSize size(static_cast<int>(std::lround(plot.width() * ratio)),
                     static_cast<int>(std::lround(plot.height() * ratio)));
    // Both the ring and the lines' image have the plot's size in device pixels, so neither can be
    // reused after a change. A move to a screen of another ratio is caught here too, at the next
    // update.
    if (imageSize_ != size || ratio != imageRatio_) {
        imageSize_ = size;
        tiles_.clear();
        linesImage_ = QImage();
        imageRatio_ = ratio;
        stale_ = true;
    }
    const int width = size.width();
    const double rate = feed_.scanRateHz();
    // Set before the early returns below, so that tick() also takes an empty or zero-sized view as
    // shown and does not come back for it each frame.
    shownEnd_ = feed_.endIndex();
    if (width <= 0 || size.height() <= 0)
        return;
    if (feed_.empty() || rate <= 0.0) {
        linesMode_ = false;
        columnsKept_ = false;
        paintColumns(0, width);
        stale_ = false;
        return;
    }
    const std::uint64_t right = rightIndex();
    const int seconds = SpanSeconds[static_cast<std::size_t>(span_)];
    const double spanScans =
        std::max(1.0, seconds > 0 ? seconds * rate : static_cast<double>(right - feed_.beginIndex()));
    // A one-second span at 500 scans/s on 800 pixels has 500 scans and is drawn as lines; ten
    // seconds at 1000 scans/s have 10000 and go on to columns.
    if (spanScans <= width) {
        linesMode_ = true;
        columnsKept_ = false;
        tiles_.clear();
        paintLines();
        stale_ = false;
        return;
    }
    // Rounded up so that the whole span fits: 10000 scans on 800 pixels give 12.5, hence 13 scans
    // a column and room for 10400.
    std::uint64_t k = static_cast<std::uint64_t>(std::ceil(spanScans / width));
    std::int64_t end = 0;
    // The feed may hold old scans only at a coarser step, and columnScans() answers with the step
    // it can give from the view's first scan. Another step moves that first scan, which can change
    // the answer, so the question is put again until both agree or three passes are done.
    for (int pass = 0; pass < 3; ++pass) {
        // Rounded up so that a partly filled newest column counts: 1234 scans at 10 a column end
        // at column 124, the last one holding scans 1230 to 1233.
        end = static_cast<std::int64_t>((right + k - 1) / k);
        const std::int64_t first = std::max<std::int64_t>(0, end - width);
        const std::uint64_t fits = feed_.columnScans(k, static_cast<std::uint64_t>(first) * k);
        if (fits == k)
            break;
        k = fits;
    }
    const std::int64_t first = end - width;
    linesImage_ = QImage();
    // Columns can be kept only at the same step and where the new view overlaps the painted range,
    // which is half-open from paintedFirst_ to paintedEnd_.
    if (!columnsKept_ || k != k_ || end <= paintedFirst_ || first >= paintedEnd_)
        stale_ = true;
    linesMode_ = false;
    k_ = k;
    viewFirst_ = first;
    if (fitted_ && (stale_ || fits_.empty()))
        fitScales(first, end);
    if (stale_) {
        paintColumns(first, end);
    } else {
        // A column keeps its place in the ring for as long as it is in view, so only two stretches
        // need paint: what the view gained on its left, and everything from the first incomplete
        // column on. New columns land on the places of those that left the view.
        if (first < paintedFirst_)
            paintColumns(first, paintedFirst_);
        paintColumns(std::max(finalEnd_, first), end);
    }
    paintedFirst_ = first;
    paintedEnd_ = end;
    // Columns below this one have all their scans. With 1234 scans at 10 a column it is 123:
    // column 123 has 4 scans so far and is painted again next time.
    finalEnd_ = std::min(end, static_cast<std::int64_t>(feed_.endIndex() / k));
    columnsKept_ = true;
    stale_ = false;
}

// Each fitted lane spans its visible data with a little room, or the range's scale while it shows none.
void ChartView::fitScales(std::int64_t firstColumn, std::int64_t endColumn) {
    const int channels = feed_.channels();
    // One entry for every channel, shown or not, because laneScale() looks them up by channel
    // number rather than by lane.
    fits_.assign(static_cast<std::size_t>(channels), {0.0, 0.0});
    const std::int64_t from = std::max<std::int64_t>(0, firstColumn);
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(0, endColumn - from));
    if (count > 0)
        feed_.columns(k_, static_cast<std::uint64_t>(from), count, columns_);
    const BarLimits limits = barLimits(feed_.rangeCode());
    for (int ch = 0; ch < channels; ++ch) {
        double low = INFINITY;
        double high = -INFINITY;
        for (std::size_t i = 0; i < count; ++i) {
            // The feed fills the vector channel by channel, `count` columns for each. Extents with
            // an infinite end are passed over, as one of them would make the scale useless for the
            // rest.
            const VoltExtent &e = columns_[static_cast<std::size_t>(ch) * count + i];
            if (!e.empty() && std::isfinite(e.minimum) && std::isfinite(e.maximum)) {
                low = std::min(low, e.minimum);
                high = std::max(high, e.maximum);
            }
        }
        fits_[static_cast<std::size_t>(ch)] = fittedScale(low, high, limits);
    }
}

ChartView::ColumnPixels ChartView::columnPixels(int x) {
    // `x` is a place in the ring, not in the view. The stride is in pixels and comes from
    // bytesPerLine(), since a row may be longer than its visible pixels. The pointer holds only
    // while the tile's buffer stays where it is, so it is fetched anew for each paint.
    QImage &tile = tiles_[static_cast<std::size_t>(x / TileWidth)];
    return {reinterpret_cast<QRgb *>(tile.bits()) + x % TileWidth,
            static_cast<std::size_t>(tile.bytesPerLine()) / sizeof(QRgb)};
}

void ChartView::paintColumns(std::int64_t first, std::int64_t end) {
    const int width = imageSize_.width();
    const int height = imageSize_.height();
    if (end <= first || width <= 0)
        return;
    if (tiles_.empty()) {
        for (int x = 0; x < width; x += TileWidth)
            tiles_.emplace_back(std::min(TileWidth, width - x), height, QImage::Format_RGB32);
    }
    const std::vector<int> laneChannels = lanes();
    const auto n = static_cast<int>(std::max<std::size_t>(1, laneChannels.size()));
    std::vector<ColumnPixels> xs;
    // The range is in absolute column numbers, negative ones included: those lie before the run's
    // start, get paper and rules here and no data below.
    for (std::int64_t c = first; c < end; ++c)
        xs.push_back(columnPixels(static_cast<int>(floorMod(c, width))));
    // Row by row, the columns of a row sharing its cache lines.
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        for (const ColumnPixels &column : xs)
            column.top[y * column.stride] = Paper;
    }
    for (int lane = 1; lane < n; ++lane) {
        const auto y = static_cast<std::size_t>(lane * height / n);
        for (const ColumnPixels &column : xs)
            column.top[y * column.stride] = Rule;
    }
    if (feed_.empty() || feed_.scanRateHz() <= 0.0)
        return;
    const std::int64_t from = std::max<std::int64_t>(0, first);
    if (end <= from)
        return;
    const auto count = static_cast<std::size_t>(end - from);
    feed_.columns(k_, static_cast<std::uint64_t>(from), count, columns_);
    bool outgrown = false;
    for (int lane = 0; lane < static_cast<int>(laneChannels.size()); ++lane) {
        const int ch = laneChannels[static_cast<std::size_t>(lane)];
        const int top = lane * height / n;
        const int laneHeight = (lane + 1) * height / n - top;
        const auto [low, high] = laneScale(ch);
        for (std::size_t i = 0; i < count; ++i) {
            const VoltExtent &e = columns_[static_cast<std::size_t>(ch) * count + i];
            if (e.empty() || std::isnan(e.minimum) || std::isnan(e.maximum))
                continue;
            if (fitted_ && (e.minimum < low || e.maximum > high))
                outgrown = true;
            // The maximum gives the upper row, as y grows downwards. Both ends are inked, so a
            // column with a single value still shows one pixel.
            const int yTop = toY(e.maximum, {low, high}, top, laneHeight);
            const int yBottom = toY(e.minimum, {low, high}, top, laneHeight);
            // `xs` starts at `first`, while the data starts at `from`, which is later when the
            // view begins before scan 0.
            const ColumnPixels &column = xs[static_cast<std::size_t>(from - first) + i];
            for (auto y = static_cast<std::size_t>(yTop); y <= static_cast<std::size_t>(yBottom); ++y)
                column.top[y * column.stride] = Ink;
        }
    }
    // A fitted lane that new data outgrows takes a new fit at the next frame.
    if (outgrown) {
        fits_.clear();
        stale_ = true;
        update();
    }
}

// Fewer scans than pixels: lines through the samples, broken where an index jumps.
void ChartView::paintLines() {
    if (linesImage_.isNull())
        linesImage_ = QImage(imageSize_, QImage::Format_RGB32);
    // The image is reused from frame to frame and still holds the last lines. updateImage() drops
    // it when the size changes, so its size fits here.
    linesImage_.fill(Paper);
    const std::vector<int> laneChannels = lanes();
    const auto n = static_cast<int>(std::max<std::size_t>(1, laneChannels.size()));
    const int width = imageSize_.width();
    const int height = imageSize_.height();
    for (int lane = 1; lane < n; ++lane) {
        auto *row = reinterpret_cast<QRgb *>(linesImage_.scanLine(lane * height / n));
        std::fill(row, row + width, Rule);
    }
    const double left = leftIndex();
    const double perPixel = (static_cast<double>(rightIndex()) - left) / width;
    if (fitted_) {
        // All fits are made before any lane is drawn, since laneScale() reads them in the loop
        // below.
        fits_.assign(static_cast<std::size_t>(feed_.channels()), {0.0, 0.0});
        const BarLimits limits = barLimits(feed_.rangeCode());
        for (int ch = 0; ch < feed_.channels(); ++ch) {
            feed_.samples(ch, static_cast<std::uint64_t>(std::max(0.0, std::ceil(left))), rightIndex(),
                          samples_);
            double low = INFINITY;
            double high = -INFINITY;
            for (const VoltSample &s : samples_)
                if (std::isfinite(s.value)) {
                    low = std::min(low, s.value);
                    high = std::max(high, s.value);
                }
            fits_[static_cast<std::size_t>(ch)] = fittedScale(low, high, limits);
        }
    }
    QPainter painter(&linesImage_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(Ink), 1.0));
    for (int lane = 0; lane < static_cast<int>(laneChannels.size()); ++lane) {
        const int ch = laneChannels[static_cast<std::size_t>(lane)];
        const int top = lane * height / n;
        const int laneHeight = (lane + 1) * height / n - top;
        const auto scale = laneScale(ch);
        feed_.samples(ch, static_cast<std::uint64_t>(std::max(0.0, std::ceil(left))), rightIndex(), samples_);
        const QPainterPath path = samplePath(samples_, [&](const VoltSample &s) {
            // Half a scan is added so that each sample sits in the middle of its share of the
            // width: 100 scans on 800 pixels put sample 0 at x = 4 and sample 99 at x = 796.
            return QPointF((static_cast<double>(s.index) - left + 0.5) / perPixel,
                           toY(s.value, scale, top, laneHeight) + 0.5);
        });
        painter.drawPath(path);
    }
}

void ChartView::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    const QRect plot = plotRect();
    if (event->rect().intersects(plot)) {
        // A strip that scrolled in is painted from the image as it stands; a whole paint brings it up to
        // date.
        const bool whole = (QRegion(plot) - event->region()).isEmpty();
        const QSize device(static_cast<int>(std::lround(plot.width() * devicePixelRatioF())),
                           static_cast<int>(std::lround(plot.height() * devicePixelRatioF())));
        // When a mere strip was asked for but the image had to be rebuilt, the rest of the screen
        // still shows the old one, so a paint of the whole area is scheduled. update() does not
        // paint at once, so this does not recurse.
        if (whole || stale_ || imageSize_ != device) {
            updateImage();
            if (!whole)
                update(tracesAndAxis());
        }
        // Each rectangle of the paint on its own, and of the image only the columns it shows: an image
        // clipped to one rectangle is blitted, where a region of several would be blended row by row through
        // the thread pool. Taken within the plot, the bands that the labels' rectangles cut a strip into join
        // again.
        for (const QRect &strip : event->region() & plot) {
            painter.setClipRect(strip);
            drawImagePart(painter, strip);
        }
        painter.setClipping(false);
    }
    const QRect labelColumn(0, 0, LabelWidth, height());
    if (event->rect().intersects(labelColumn)) {
        // A paint of the whole column shows each lane's label as it stands now.
        if ((QRegion(labelColumn) - event->region()).isEmpty() ||
            static_cast<int>(labels_.size()) != laneCount())
            labels_ = takeLabels();
        painter.fillRect(labelColumn, palette().window());
        drawLabels(painter, event->region(), labels_);
    }
    const QRect axis(LabelWidth, plot.bottom() + 1, plot.width(), AxisHeight);
    if (event->rect().intersects(axis)) {
        painter.fillRect(axis, palette().window());
        drawAxis(painter, event->rect());
    }
    // Painted last, over the finished traces, and kept out of the image, so that removing the
    // cursor takes only another blit.
    drawCursor(painter);
    if (event->rect().intersects(plot))
        emit framePainted();
}

// The kept image under `strip`, a rectangle of the plot: the ring's columns in view order, a blit for each
// tile (or the lines' image) that the strip meets.
void ChartView::drawImagePart(QPainter &painter, const QRect &strip) const {
    const QRect plot = plotRect();
    const int width = imageSize_.width();
    if (width <= 0 || (linesMode_ ? linesImage_.isNull() : tiles_.empty()))
        return;
    const double ratio = imageRatio_;
    // Where the view's leftmost column lies in the ring. With a width of 800 and viewFirst_ 1230
    // it is 430: the view's first 370 columns come from places 430 to 799, the other 430 from the
    // ring's start.
    const int x0 = linesMode_ ? 0 : static_cast<int>(floorMod(viewFirst_, width));
    // Rounded outwards, so that at a fractional ratio a device column that the strip only partly
    // covers is drawn as well.
    int from = std::max(0, static_cast<int>(std::floor((strip.left() - plot.left()) * ratio)));
    const int end = std::min(width, static_cast<int>(std::ceil((strip.right() + 1 - plot.left()) * ratio)));
    const double top = (strip.top() - plot.top()) * ratio;
    while (from < end) {
        const int column = (x0 + from) % width;
        int count = std::min(end - from, width - column);
        const QImage *source = &linesImage_;
        int sourceX = column;
        if (!linesMode_) {
            source = &tiles_[static_cast<std::size_t>(column / TileWidth)];
            sourceX = column % TileWidth;
            count = std::min(count, TileWidth - sourceX);
        }
        painter.drawImage(QRectF(plot.left() + from / ratio, strip.top(), count / ratio, strip.height()),
                          *source, QRectF(sourceX, top, count, strip.height() * ratio));
        from += count;
    }
}

// Lanes shorter than a line of the window's font take a smaller one, so that each label stays in its lane.
QFont ChartView::labelFont() const {
    QFont labelFont = font();
    const int lane = plotRect().height() / std::max(1, laneCount());
    const int line = QFontMetrics(labelFont).height();
    // With a line of 16 pixels, a font of 13 and lanes of 12, the size becomes 13 * 12 / 16 = 9
    // pixels.
    if (lane > 0 && lane < line)
        labelFont.setPixelSize(std::max(MinimumLabelPixels, QFontInfo(labelFont).pixelSize() * lane / line));
    return labelFont;
}

// Each lane's label lines, as many as its height holds.
std::vector<QStringList> ChartView::takeLabels() const {
    std::vector<QStringList> labels;
    const int line = QFontMetrics(labelFont()).height();
    const std::vector<int> laneChannels = lanes();
    for (int lane = 0; lane < static_cast<int>(laneChannels.size()); ++lane) {
        const int ch = laneChannels[static_cast<std::size_t>(lane)];
        // At least one line, so every lane shows its channel and value. A lane of 50 pixels with
        // lines of 16 holds 3: the value, the extremes, and mean with rms, but not the
        // peak-to-peak line.
        const int fit = std::max(1, laneRect(lane).height() / line);
        QStringList &lines = labels.emplace_back();
        lines << QStringLiteral("Ch %1  %2 V").arg(ch).arg(voltsText(feed_.latest(ch)));
        const ChannelFigures s = feed_.statistics(ch);
        if (s.scans == 0 || fit < 2)
            continue;
        lines << QStringLiteral("min %1  max %2").arg(voltsText(s.minimum), voltsText(s.maximum));
        if (fit > 2)
            lines << QStringLiteral("mean %1  rms %2").arg(voltsText(s.mean), voltsText(s.rms));
        if (fit > 3)
            lines << QStringLiteral("p-p %1").arg(voltsText(s.peakToPeak));
    }
    return labels;
}

// The labels take new values: only the lines that changed are painted again, over the glyphs that changed,
// so that a frame sends the X server a few digits rather than the whole column.
void ChartView::updateLabels() {
    std::vector<QStringList> fresh = takeLabels();
    // Also the case after invalidate(), which empties labels_; there is then nothing to compare
    // line by line.
    if (fresh.size() != labels_.size()) {
        labels_ = std::move(fresh);
        update(QRect(0, 0, LabelWidth, height()));
        return;
    }
    const QFont font = labelFont();
    const detail::GlyphTable &table = glyphTable(labelGlyphs_, font);
    const int line = QFontMetrics(font).height();
    for (std::size_t lane = 0; lane < fresh.size(); ++lane) {
        const QRect lr = laneRect(static_cast<int>(lane));
        const QStringList &before = labels_[lane];
        const QStringList &now = fresh[lane];
        const int fit = std::max(1, lr.height() / line);
        // Runs to the longer of the two lists: a line that is gone compares as empty text, and its
        // old glyphs are painted over.
        for (int i = 0; i < std::min<int>(fit, static_cast<int>(std::max(before.size(), now.size()))); ++i) {
            const QString old = i < before.size() ? before[i] : QString();
            const QString text = i < now.size() ? now[i] : QString();
            if (old == text)
                continue;
            const QRect box = labelLineBox(lr, i, line);
            update(table.changedRect(old, text, box, box, Qt::AlignLeft));
        }
    }
    // update() only queues the paint, so the new texts are in place by the time paintEvent() draws
    // them.
    labels_ = std::move(fresh);
}

// Used both to mark changed glyphs and to draw them. The two must agree, or a changed digit would
// be drawn outside the area marked for it.
QRect ChartView::labelLineBox(const QRect &lane, int line, int lineHeight) {
    return {4, lane.top() + line * lineHeight, LabelWidth - 8, lineHeight};
}

const detail::GlyphTable &ChartView::glyphTable(std::unique_ptr<detail::GlyphTable> &table,
                                                const QFont &font) {
    // A table serves one font, so a change of font or of lane height makes a new one. The
    // reference returned lasts until a call on the same pointer with another font.
    if (!table || table->font() != font)
        table = std::make_unique<detail::GlyphTable>(font);
    return *table;
}

// Texts go to the screen as glyph runs of a kept table, laid out without shaping; to SVG and to any other
// vector device as text.
void ChartView::drawTexts(QPainter &painter, const QFont &font, std::unique_ptr<detail::GlyphTable> &table,
                          const std::vector<PlacedText> &texts) const {
    const auto asText = [&](const PlacedText &t) {
        painter.save();
        painter.setFont(font);
        painter.drawText(QRectF(t.box).translated(t.shift, 0), Qt::AlignLeft | Qt::AlignVCenter, t.text);
        painter.restore();
    };
    if (painter.paintEngine()->type() != QPaintEngine::Raster) {
        for (const PlacedText &t : texts)
            asText(t);
        return;
    }
    const detail::GlyphTable &glyphs = glyphTable(table, font);
    // These two are members kept as scratch space, so a frame need not allocate them. All texts
    // gather in them and go out in a single draw.
    glyphIndexes_.clear();
    glyphPositions_.clear();
    detail::GlyphTable::Run run;
    for (const PlacedText &t : texts) {
        // A text that the table cannot lay out is drawn at once in the ordinary way, and the rest
        // still go through the table.
        if (!glyphs.layOut(t.text, run)) {
            asText(t);
            continue;
        }
        const std::size_t from = glyphPositions_.size();
        glyphs.collect(t.box, run, t.left - 1, t.right, glyphIndexes_, glyphPositions_, Qt::AlignLeft);
        for (std::size_t i = from; i < glyphPositions_.size(); ++i)
            glyphPositions_[i].rx() += t.shift;
    }
    glyphs.draw(painter, glyphIndexes_, glyphPositions_);
}

// Only the lines that meet `clip` are laid out.
void ChartView::drawLabels(QPainter &painter, const QRegion &clip,
                           const std::vector<QStringList> &labels) const {
    painter.setPen(palette().windowText().color());
    const QFont font = labelFont();
    const int line = QFontMetrics(font).height();
    std::vector<PlacedText> texts;
    for (int lane = 0; lane < static_cast<int>(labels.size()); ++lane) {
        const QRect lr = laneRect(lane);
        if (clip.intersects(QRect(0, lr.bottom(), LabelWidth, 1)))
            painter.drawLine(0, lr.bottom(), LabelWidth, lr.bottom());
        const QStringList &lines = labels[static_cast<std::size_t>(lane)];
        const int fit = std::max(1, lr.height() / line);
        for (int i = 0; i < std::min<int>(fit, static_cast<int>(lines.size())); ++i) {
            const QRect box = labelLineBox(lr, i, line);
            // Only the glyphs that the paint reaches: mostly the few digits that changed.
            int left = INT_MAX;
            int right = INT_MIN;
            for (const QRect &part : clip) {
                if (part.intersects(box)) {
                    left = std::min(left, part.left());
                    right = std::max(right, part.right());
                }
            }
            if (left <= right)
                texts.push_back({box, 0.0, lines[i], left, right});
        }
    }
    // A line longer than its box ends at the box, as a clipped text would.
    painter.save();
    painter.setClipRect(QRect(0, 0, LabelWidth - 4, height()), Qt::IntersectClip);
    drawTexts(painter, font, labelGlyphs_, texts);
    painter.restore();
}

// The ticks in view, every step of a round number of seconds. While the view shows columns, a tick stands at
// the column that holds its time, so that ticks and labels move with the traces by whole columns and a
// scrolled copy of the axis matches one painted anew.
std::vector<ChartView::Tick> ChartView::axisTicks() const {
    std::vector<Tick> ticks;
    const QRect plot = plotRect();
    const double rate = feed_.scanRateHz();
    if (rate <= 0.0 || plot.width() <= 0)
        return ticks;
    const double left = secondsAt(plot.left());
    const double right = secondsAt(plot.right() + 1);
    if (!(right > left))
        return ticks;
    // While columns are shown, a step from the view's fixed scale rather than from its edges, whose rounding
    // changes as the view moves and would change the step between frames.
    const double perPixel =
        linesMode_ ? (right - left) / plot.width() : static_cast<double>(k_) * imageRatio_ / rate;
    // At least about 100 logical pixels between ticks. With 10 scans a column at 1000 scans/s a
    // pixel is 0.01 s and the step 1 s; with 13 scans it is 1.3 s, which rounds up to 2 s.
    const double step = niceStep(perPixel * 100.0);
    const auto last = static_cast<std::int64_t>(std::floor(right / step));
    for (auto m = static_cast<std::int64_t>(std::ceil(left / step)); m <= last; ++m) {
        // Multiplied out rather than summed up, so that errors do not build up and a tick gets the
        // very same value in every frame, which tickText() relies on to find its text.
        const double t = static_cast<double>(m) * step;
        double x = plot.left() + (t - left) / (right - left) * plot.width();
        if (!linesMode_) {
            // Ticks before the run's start need the floored division: t = -1 s at 1000 scans/s and
            // 13 scans a column lies in column -77, where plain division would give -76.
            const std::int64_t column = floorDiv(std::llround(t * rate), static_cast<std::int64_t>(k_));
            x = plot.left() + static_cast<double>(column - viewFirst_) / imageRatio_;
        }
        ticks.push_back({x, t});
    }
    return ticks;
}

// Only the ticks whose labels meet `clip` are laid out: a frame paints a strip of the axis.
void ChartView::drawAxis(QPainter &painter, const QRect &clip) const {
    painter.setPen(palette().windowText().color());
    const detail::GlyphTable &glyphs = glyphTable(axisGlyphs_, font());
    const int y = plotRect().bottom() + 1;
    std::vector<PlacedText> texts;
    for (const Tick &tick : axisTicks()) {
        // A cheap test with the widest possible label comes first, so that ticks far from the
        // strip are neither formatted nor measured.
        if (!clip.intersects(QRectF(tick.x - 1, y, 4 + TickLabelWidth, AxisHeight).toAlignedRect()))
            continue;
        const QString text = tickText(tick.seconds);
        // The text's own width, not its box's: a frame's strip meets fewer of them.
        qreal advance = 0;
        const int reach = glyphs.measure(text, advance)
                              ? std::min(TickLabelWidth, static_cast<int>(std::ceil(advance)) + 4)
                              : TickLabelWidth;
        if (!clip.intersects(QRectF(tick.x - 1, y, 4 + reach, AxisHeight).toAlignedRect()))
            continue;
        painter.drawLine(QPointF(tick.x, y), QPointF(tick.x, y + 3));
        // The box at a whole pixel, the text shifted by the rest: a tick may sit at half a pixel.
        const double left = std::floor(tick.x + 2);
        texts.push_back({QRect(static_cast<int>(left), y, TickLabelWidth, AxisHeight), tick.x + 2 - left,
                         text, clip.left(), clip.right()});
    }
    drawTexts(painter, font(), axisGlyphs_, texts);
}

// A tick's label is made once and kept while the view shows it: a frame meets one or two of them, and
// formatting a number costs more than drawing it.
QString ChartView::tickText(double seconds) const {
    constexpr std::size_t Kept = 64;
    for (const auto &[at, text] : tickTexts_)
        if (at == seconds)
            return text;
    // Beyond 64 texts the one made first goes, however recently it was used; it is simply
    // formatted again if needed.
    if (tickTexts_.size() == Kept)
        tickTexts_.erase(tickTexts_.begin());
    tickTexts_.emplace_back(seconds, QStringLiteral("%1 s").arg(QString::number(seconds, 'g', 9)));
    return tickTexts_.back().second;
}

QString ChartView::cursorText(int channel) const {
    if (!cursorX_ || feed_.empty())
        return {};
    const double index = secondsAt(*cursorX_) * feed_.scanRateHz();
    if (index < 0)
        return {};
    if (linesMode_) {
        // While lines are shown, the scan nearest to the cursor is asked for alone. A gap there
        // gives no sample and so no text.
        const auto at = static_cast<std::uint64_t>(std::llround(index));
        feed_.samples(channel, at, at + 1, samples_);
        return samples_.empty() ? QString() : voltsText(samples_.front().value);
    }
    const std::uint64_t column = static_cast<std::uint64_t>(index) / k_;
    // Old scans may have left the finer levels since the last frame.
    if (feed_.columnScans(k_, column * k_) != k_)
        return {};
    std::vector<VoltExtent> one;
    feed_.columns(k_, column, 1, one);
    const VoltExtent &e = one[static_cast<std::size_t>(channel)];
    if (e.empty())
        return {};
    // A column whose extremes are the same shows one value instead of a range.
    return e.minimum == e.maximum ? voltsText(e.minimum)
                                  : QStringLiteral("%1..%2").arg(voltsText(e.minimum), voltsText(e.maximum));
}

void ChartView::drawCursor(QPainter &painter) const {
    if (!cursorX_)
        return;
    const QRect plot = plotRect();
    // Reached from every paintEvent(), whatever part was asked for; the painter's clip keeps it to
    // that part. Each lane's reading stands 4 pixels right of the line.
    painter.setPen(QColor(200, 0, 0));
    painter.setFont(labelFont());
    painter.drawLine(*cursorX_, plot.top(), *cursorX_, plot.bottom());
    const std::vector<int> laneChannels = lanes();
    for (int lane = 0; lane < static_cast<int>(laneChannels.size()); ++lane) {
        const QString text = cursorText(laneChannels[static_cast<std::size_t>(lane)]);
        if (!text.isEmpty())
            painter.drawText(laneRect(lane).adjusted(*cursorX_ - plot.left() + 4, 0, 0, 0),
                             Qt::AlignLeft | Qt::AlignVCenter, text);
    }
}

void ChartView::mouseMoveEvent(QMouseEvent *event) {
    const QPoint at = event->position().toPoint();
    // Over the labels or the axis the pointer counts as having left, which takes the line and the
    // tooltip away.
    if (!plotRect().contains(at)) {
        leaveEvent(event);
        return;
    }
    cursorX_ = at.x();
    const double seconds = secondsAt(at.x());
    // Scan times count from the run's start, so the wall-clock time is that start plus the offset,
    // rounded to a millisecond.
    const QDateTime utc = feed_.startUtc().addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
    QToolTip::showText(event->globalPosition().toPoint(),
                       QStringLiteral("%1 s\n%2 UTC")
                           .arg(QString::number(seconds, 'f', 3), utc.toUTC().toString(Qt::ISODateWithMs)),
                       this);
    update();
    emit viewChanged();
}

void ChartView::leaveEvent(QEvent *event) {
    QWidget::leaveEvent(event);
    if (cursorX_) {
        cursorX_.reset();
        QToolTip::hideText();
        update();
    }
}

void ChartView::wheelEvent(QWheelEvent *event) {
    // One notch of a usual wheel is 120. Without Ctrl the wheel moves only a paused view, and
    // turning it up goes back in time, hence the minus sign.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0)
        return;
    if (event->modifiers() & Qt::ControlModifier)
        zoom(steps);
    else if (paused_)
        scroll(-steps);
    event->accept();
}

QString ChartView::visibleCsv() const {
    const std::vector<int> laneChannels = lanes();
    QString csv = QStringLiteral("time_s");
    const double rate = feed_.scanRateHz();
    if (linesMode_) {
        for (const int ch : laneChannels)
            csv += QStringLiteral(",ch%1").arg(ch);
        csv += QLatin1Char('\n');
        if (rate <= 0.0)
            return csv;
        const auto first = static_cast<std::uint64_t>(std::max(0.0, std::ceil(leftIndex())));
        std::vector<std::vector<VoltSample>> values(laneChannels.size());
        for (std::size_t i = 0; i < laneChannels.size(); ++i)
            feed_.samples(laneChannels[i], first, rightIndex(), values[i]);
        if (values.empty())
            return csv;
        // One row for each sample of the first lane, whose indices give the times; a lane with
        // fewer samples leaves its cell empty. Seventeen significant digits let a double be read
        // back exactly.
        for (std::size_t row = 0; row < values[0].size(); ++row) {
            csv += QString::number(static_cast<double>(values[0][row].index) / rate, 'f', 6);
            for (const std::vector<VoltSample> &v : values)
                csv +=
                    QLatin1Char(',') + (row < v.size() ? QString::number(v[row].value, 'g', 17) : QString());
            csv += QLatin1Char('\n');
        }
        return csv;
    }
    for (const int ch : laneChannels)
        csv += QStringLiteral(",ch%1_min,ch%1_max").arg(ch);
    csv += QLatin1Char('\n');
    const std::int64_t from = std::max<std::int64_t>(0, viewFirst_);
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(0, paintedEnd_ - from));
    if (count == 0 || rate <= 0.0)
        return csv;
    std::vector<VoltExtent> columns;
    feed_.columns(k_, static_cast<std::uint64_t>(from), count, columns);
    for (std::size_t i = 0; i < count; ++i) {
        bool any = false;
        // The time of the column's first scan: column 5 at 13 scans each and 1000 scans/s is
        // 0.065000.
        QString row =
            QString::number(static_cast<double>((static_cast<std::uint64_t>(from) + i) * k_) / rate, 'f', 6);
        for (const int ch : laneChannels) {
            const VoltExtent &e = columns[static_cast<std::size_t>(ch) * count + i];
            any = any || !e.empty();
            row += e.empty() ? QStringLiteral(",,")
                             : QStringLiteral(",%1,%2").arg(QString::number(e.minimum, 'g', 17),
                                                            QString::number(e.maximum, 'g', 17));
        }
        // Rows in which no shown channel has data are left out, so a gap appears as a jump in the
        // times.
        if (any)
            csv += row + QLatin1Char('\n');
    }
    return csv;
}

void ChartView::renderVector(QPainter &painter) const {
    const QRect plot = plotRect();
    painter.fillRect(rect(), palette().window());
    painter.fillRect(plot, QColor(Paper));
    // Taken anew instead of from labels_, which may be up to half a second behind.
    drawLabels(painter, rect(), takeLabels());
    drawAxis(painter, rect());
    const std::vector<int> laneChannels = lanes();
    painter.setPen(QPen(QColor(Ink), 0));
    const double ratio = imageRatio_;
    const std::int64_t width = imageSize_.width();
    std::vector<VoltExtent> columns;
    const std::int64_t from = std::max<std::int64_t>(0, viewFirst_);
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(0, viewFirst_ + width - from));
    if (!linesMode_ && count > 0 && !feed_.empty())
        feed_.columns(k_, static_cast<std::uint64_t>(from), count, columns);
    const double left = leftIndex();
    const double perPixel =
        linesMode_ ? (static_cast<double>(rightIndex()) - left) / std::max<std::int64_t>(1, width)
                   : static_cast<double>(k_);
    for (int lane = 0; lane < static_cast<int>(laneChannels.size()); ++lane) {
        const int ch = laneChannels[static_cast<std::size_t>(lane)];
        const QRect r = laneRect(lane);
        painter.setPen(QColor(Rule));
        painter.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        painter.setPen(QPen(QColor(Ink), 0));
        const auto [low, high] = laneScale(ch);
        // The counterpart of toY() without its rounding to rows, since a vector device can place a
        // line between pixels.
        const auto y = [&](double v) {
            return r.top() + 1 + std::clamp((high - v) / (high - low), 0.0, 1.0) * (r.height() - 3);
        };
        if (linesMode_) {
            feed_.samples(ch, static_cast<std::uint64_t>(std::max(0.0, std::ceil(left))), rightIndex(),
                          samples_);
            const QPainterPath path = samplePath(samples_, [&](const VoltSample &s) {
                return QPointF(r.left() + (static_cast<double>(s.index) - left + 0.5) / perPixel / ratio,
                               y(s.value));
            });
            painter.drawPath(path);
            continue;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const VoltExtent &e = columns[static_cast<std::size_t>(ch) * count + i];
            if (e.empty())
                continue;
            // From device columns to logical pixels, through the middle of the column. With
            // viewFirst_ -50 and a ratio of 1, column 0 is drawn 50.5 pixels into the lane, as on
            // the screen.
            const double x =
                r.left() + (static_cast<double>(from - viewFirst_) + static_cast<double>(i) + 0.5) / ratio;
            painter.drawLine(QPointF(x, y(e.maximum)), QPointF(x, y(e.minimum)));
        }
    }
}

} // namespace voltview
