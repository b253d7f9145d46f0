/*
 * Keeps each row's limits and value, and converts them to a fill width in whole pixels. The
 * setters paint nothing: they update the row's Level and mark the row changed when its pixels or
 * its announced value call for it. flushPaced later hands Qt just the strip between the fill last
 * handed over and the new one, and paintEvent draws from the handed fill. A resize recomputes
 * every fill at once.
 */
#include "window/rows/ChannelBars.h"

#include "core/Numbers.h"
#include "window/rows/SolidFill.h"

#include <QAccessible>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cstdint>

namespace voltview {

ChannelBars::ChannelBars(RowPacer &pacer, int rowHeight, QWidget *parent)
    : RowPanel(pacer, rowHeight, parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

ChannelBars::~ChannelBars() = default;

int ChannelBars::minimum(int row) const {
    const std::size_t at = index(row); // before the pending rows: a bad row writes nothing
    takePendingRows();
    return bars_[at].minimum;
}

int ChannelBars::maximum(int row) const {
    const std::size_t at = index(row);
    takePendingRows();
    return bars_[at].maximum;
}

int ChannelBars::value(int row) const {
    const std::size_t at = index(row);
    takePendingRows();
    return bars_[at].value;
}

void ChannelBars::setMinimum(int row, int minimum) {
    Level &level = bars_[index(row)];
    // Because of this refusal the order of calls matters when both limits move: from 0..100 to
    // 200..300 the maximum must go first, as a minimum of 200 is above 100.
    if (minimum > level.maximum || minimum == level.minimum) {
        return; // refused as the original control refuses it, or nothing to do
    }
    level.minimum = minimum;
    const int old = level.value;
    level.value = clampToBar(level.value, level.minimum, level.maximum);
    // Called even when the value stayed put, since a moved limit alone changes the fill: 50 fills
    // half of 0..100 but a quarter of 0..200.
    levelChanged(row, level.value != old);
}

void ChannelBars::setMaximum(int row, int maximum) {
    Level &level = bars_[index(row)];
    if (maximum < level.minimum || maximum == level.maximum) {
        return;
    }
    level.maximum = maximum;
    const int old = level.value;
    level.value = clampToBar(level.value, level.minimum, level.maximum);
    levelChanged(row, level.value != old);
}

void ChannelBars::setValue(int row, int value) {
    Level &level = bars_[index(row)];
    // Clamped before the comparison, so a value that stays beyond a limit causes no further work.
    value = clampToBar(value, level.minimum, level.maximum);
    if (value == level.value) {
        return;
    }
    level.value = value;
    levelChanged(row, true);
}

int ChannelBars::fillFor(const Level &level) const {
    // The border takes one pixel on each side; a panel narrower than that has no inside and gets a
    // fill of 0.
    const std::int64_t inner = std::max(0, contentsRect().width() - 2);
    // Widened first, because the distance between two int limits can exceed an int.
    const std::int64_t span = std::int64_t{level.maximum} - level.minimum;
    if (span <= 0) {
        return 0;
    }
    // Never negative, as the setters keep the value within its limits. With 0..100, value 50 and 5
    // inner pixels the result is (2 * 50 * 5 + 100) / 200 = 3, from an exact 2.5.
    const std::int64_t offset = std::int64_t{level.value} - level.minimum;
    // Nearest pixel, halves up: offset * inner / span, exactly.
    return static_cast<int>((2 * offset * inner + span) / (2 * span));
}

void ChannelBars::levelChanged(int row, bool valueChanged) {
    Level &level = bars_[static_cast<std::size_t>(row)];
    level.fill = fillFor(level);
    const bool announce = valueChanged && QAccessible::isActive();
    // A change too small to move the fill by a pixel marks the row only when assistive technology
    // has to hear of it.
    if (level.fill != level.handed || announce) {
        rowChanged(row, announce);
    }
}

void ChannelBars::flushPaced() {
    const QRect shown = shownRect();
    takeChangedRows([&](int row) {
        Level &level = bars_[static_cast<std::size_t>(row)];
        // Equal when the fill went back within the frame.
        if (level.fill == level.handed) {
            return;
        }
        const QRect band = innerBand(row);
        // A row too low for an inside (collapsed) shows its frame alone, whatever its fill.
        if (!band.isEmpty() && band.intersects(shown)) {
            // Only the pixels between the two fills differ. Going from 30 to 45 hands over 15
            // pixels starting at 31, the extra 1 stepping over the left border.
            const int low = std::min(level.fill, level.handed);
            const int high = std::max(level.fill, level.handed);
            rects_.emplace_back(band.left() + 1 + low, band.top(), high - low, band.height());
        }
        // Recorded for rows out of view too, because paintEvent draws this width when they scroll
        // in.
        level.handed = level.fill;
    });
    updateRows(rects_);
    // Runs even when no strip was added, since a value can change without moving its fill.
    announceRows();
}

void ChannelBars::announceRow(QAccessibleInterface *row, int index) {
    QAccessibleValueChangeEvent event(row, bars_[static_cast<std::size_t>(index)].value);
    QAccessible::updateAccessibility(&event);
}

void ChannelBars::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    detail::SolidFill fill(painter, *fillRuns_);
    const QRegion &region = event->region();
    paintSurround(painter, fill, region);
    const QPalette &colours = palette();
    const QColor border = colours.color(QPalette::Mid);
    const QColor filled = colours.color(QPalette::Highlight);
    const QColor base = colours.color(QPalette::Base);
    forEachRowPart(region, [&](int row, const QRect &part) {
        const QRect box = rowRect(row);
        const QRect inner = box.adjusted(1, 1, -1, -1);
        if (inner.isEmpty()) {
            fill(part, border); // a bar too low for an inside: its frame alone
            return;
        }
        // A part wholly inside, such as a strip from flushPaced, skips the four border fills. The
        // side lines leave out the corners, which the top and bottom lines already cover.
        if (!inner.contains(part)) {
            fill(QRect(box.left(), box.top(), box.width(), 1) & part, border);
            fill(QRect(box.left(), box.bottom(), box.width(), 1) & part, border);
            fill(QRect(box.left(), box.top() + 1, 1, box.height() - 2) & part, border);
            fill(QRect(box.right(), box.top() + 1, 1, box.height() - 2) & part, border);
        }
        // Not level.fill: a paint arriving before the next flush would show part of a newer fill,
        // and the strip computed from handed would no longer match the screen.
        const int handed = bars_[static_cast<std::size_t>(row)].handed;
        fill(QRect(inner.left(), inner.top(), handed, inner.height()) & part, filled);
        fill(QRect(inner.left() + handed, inner.top(), inner.width() - handed, inner.height()) & part, base);
    });
}

void ChannelBars::resizeEvent(QResizeEvent *event) {
    RowPanel::resizeEvent(event);
    // Qt repaints the whole panel after a resize: that paint shows the new fills.
    for (Level &level : bars_) {
        // Setting both to the same width leaves a flush still pending with no strip to hand over
        // for these rows.
        level.fill = level.handed = fillFor(level);
    }
}

} // namespace voltview
